// A file-backed registry with the keys, value names and value types the
// plug-in and the editor expect of the machine-wide registry.
//
// Root folder: $KL_REGISTRY_ROOT, else <install prefix>/etc/klregistry.
// Hive HKLM is the folder "HKLM" below it, HKCU the folder "HKCU". A key is
// the folder path of its parts ("\" separates them in key names); key parts
// and value names are matched without regard to ASCII case. The values of a
// key live in the text file "values.klreg" in its folder, one a line:
//
//   # comment
//   @=text:"default value"
//   "Path"=text:"/opt/kl/bin"
//   "Flags"=number:42
//   "Blob"=binary:00 1f ff
//   "List"=multi:"one","two"
//
// Quoted strings escape \ " and control bytes as \\ \" \n \r \t \xHH; other
// bytes (UTF-8 included) stand as they are. As on the original platform a
// value name has at most 259 bytes and a value at most 2048 bytes of data,
// counting the NUL after a text and after each part of a multi-text plus
// the final one; longer values are skipped when reading and refused when
// writing. Lines that do not parse are skipped by the reader and kept by
// the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kl {

enum class KlRegRoot { LocalMachine, CurrentUser };

enum KlRegAccess : unsigned { KL_KEY_READ = 1, KL_KEY_WRITE = 2, KL_KEY_ALL_ACCESS = 3 };

enum class KlRegType { None, Text, Binary, Number, MultiText };

constexpr std::size_t kRegMaxNameBytes = 260;  // with the NUL
constexpr std::size_t kRegMaxDataBytes = 2048;

// One value of a key. An entry of type None stands for a missing value.
class CRegEntry {
public:
    CRegEntry() = default;
    explicit CRegEntry(std::string name) : m_name(std::move(name)) {}

    static CRegEntry makeText(std::string name, std::string text);
    static CRegEntry makeNumber(std::string name, std::uint32_t value);
    static CRegEntry makeBinary(std::string name, std::vector<std::uint8_t> bytes);
    static CRegEntry makeMultiText(std::string name, std::vector<std::string> parts);

    const std::string& name() const { return m_name; }
    KlRegType type() const { return m_type; }
    bool exists() const { return m_type != KlRegType::None; }

    // The text itself, the number printed with "%lu", or the parts of a
    // multi-text one after another; empty for binary and missing values.
    std::string text() const;
    std::uint32_t number() const { return m_type == KlRegType::Number ? m_number : 0; }
    const std::vector<std::uint8_t>& binary() const { return m_binary; }
    const std::vector<std::string>& parts() const { return m_parts; }

    // Bytes of data as the original platform stores the value.
    std::size_t dataBytes() const;

private:
    std::string m_name;
    KlRegType m_type = KlRegType::None;
    std::string m_text;
    std::uint32_t m_number = 0;
    std::vector<std::uint8_t> m_binary;
    std::vector<std::string> m_parts;
};

// Opens one key and, once it is open, holds all its values.
class CRegistry {
public:
    CRegistry() = default;
    CRegistry(KlRegRoot root, const std::string& key, unsigned access = KL_KEY_READ,
              bool create = false) {
        open(root, key, access, create);
    }
    ~CRegistry() { close(); }
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // False when the key does not exist (and may not be created), when a
    // key part is empty, "." or "..", or contains "/".
    bool open(KlRegRoot root, const std::string& key, unsigned access = KL_KEY_READ,
              bool create = false);
    bool isOpen() const { return m_open; }
    void close();

    // The entry of that name, searching from the last one back; a name that
    // is not there yields a new, empty entry, appended to the list.
    CRegEntry& operator[](const std::string& name);

    const std::deque<CRegEntry>& entries() const { return m_entries; }

private:
    bool m_open = false;
    std::deque<CRegEntry> m_entries;  // references stay valid as entries are added
};

// The registry's root folder.
std::string klRegistryRoot();

// Splits "HKLM\SOFTWARE\..." (or "HKEY_LOCAL_MACHINE\...", "HKCU\...",
// "HKEY_CURRENT_USER\...") into the hive and the key below it.
bool klRegSplitKey(const std::string& path, KlRegRoot* root, std::string* key);

// Sets one value, creating the key as needed; a value whose name matches
// without regard to case is replaced. The file is replaced atomically.
bool klRegSetValue(KlRegRoot root, const std::string& key, const CRegEntry& value,
                   std::string* error);

}  // namespace kl
