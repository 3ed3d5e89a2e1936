/*
 * Stores registry keys as folders below a root and each key's values as lines of a text file, with
 * reading through CRegistry and writing through klRegSetValue. keyFolder turns a hive and a
 * backslash-separated key into a folder path, matching existing folder names without regard to
 * ASCII case and creating missing ones only when asked. parseLine and formatLine convert between
 * one line and a CRegEntry. open loads every parsable line within the limits into memory, while
 * klRegSetValue rewrites the whole file: it replaces the lines of the same name or appends one,
 * then renames a temporary file over the old one. The root is read from the environment on every
 * key lookup, so a change to KL_REGISTRY_ROOT takes effect on the next call.
 */
#include "klregistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifndef KL_REGISTRY_DEFAULT_ROOT
// Used only when KL_REGISTRY_ROOT is unset or empty; a build can define it to point elsewhere.
#define KL_REGISTRY_DEFAULT_ROOT "/usr/local/etc/klregistry"
#endif

namespace kl {

namespace {

constexpr char kValuesFile[] = "values.klreg";

// Folds only ASCII letters and does not depend on the locale, so names that differ in the case of
// non-ASCII letters stay distinct.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any root other than CurrentUser maps to the HKLM folder.
const char* hiveFolder(KlRegRoot root) { return root == KlRegRoot::CurrentUser ? "HKCU" : "HKLM"; }

// mkdir -p
bool makeFolders(const std::string& path) {
    // An empty path, or one that already is a directory, counts as done. The recursion creates
    // parents first and stops at the leading slash of an absolute path, e.g. "/a/b" makes "/a" and
    // then "/a/b".
    if (path.empty() || isDirectory(path)) return true;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash)))
        return false;
    // EEXIST, as after a concurrent mkdir, is accepted only when the path really is a directory,
    // so a plain file of that name still fails.
    return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && isDirectory(path));
}

// Key parts must stay folder names below the root.
bool splitParts(const std::string& key, std::vector<std::string>* parts) {
    parts->clear();
    // An empty key stands for the hive folder itself and yields no parts.
    if (key.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = key.find('\\', start);
        std::string part =
            key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Refusing empty parts, ".", ".." and slashes keeps each part one folder name below the
        // hive; a doubled or trailing backslash gives an empty part and fails.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return false;
        parts->push_back(std::move(part));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The existing folder whose name matches without regard to case; the
// exact name wins, then the first match in name order.
std::string findChild(const std::string& dir, const std::string& name) {
    // The exact name is tried first with a single stat, so the directory is scanned only when the
    // case differs.
    if (isDirectory(dir + "/" + name)) return name;
    std::string found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string candidate = e->d_name;
            // Among several case variants, e.g. "Foo" and "FOO" when "foo" is asked for, the
            // smallest in byte order wins ("FOO"), so the choice does not depend on readdir order.
            if (equalNoCase(candidate, name) && isDirectory(dir + "/" + candidate) &&
                (found.empty() || candidate < found))
                found = candidate;
        }
        ::closedir(d);
    }
    return found;
}

// Folder of the key, or empty when it does not exist and may not be made.
std::string keyFolder(KlRegRoot root, const std::string& key, bool create, std::string* error) {
    std::vector<std::string> parts;
    if (!splitParts(key, &parts)) {
        if (error) *error = "invalid key name \"" + key + "\"";
        return {};
    }
    // The hive folder is put in front as the first part, so it too is matched without regard to
    // case and created like any other part.
    std::string path = klRegistryRoot();
    parts.insert(parts.begin(), hiveFolder(root));
    // Only the root may need several levels of folders; each part below it is made with one mkdir.
    if (create && !makeFolders(path)) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return {};
    }
    for (const std::string& part : parts) {
        const std::string existing = findChild(path, part);
        if (!existing.empty()) {
            path += "/" + existing;
            continue;
        }
        path += "/" + part;
        // Without create, the first missing part ends the lookup with an error.
        if (!create) {
            if (error) *error = "no key \"" + key + "\"";
            return {};
        }
        // Another process may make the folder between findChild and mkdir; EEXIST on a directory
        // is accepted.
        if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && isDirectory(path))) {
            if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
            return {};
        }
    }
    return path;
}

// ---- the values file ----

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void skipSpaces(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
        ++i;
}

bool parseQuoted(const std::string& s, std::size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    out->clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            if (++i >= s.size()) return false;
            switch (s[i]) {
                case '\\':
                    c = '\\';
                    break;
                case '"':
                    c = '"';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'x': {
                    // i is on the 'x', so its two digits are at i + 1 and i + 2, and both must lie
                    // inside the string.
                    if (i + 2 >= s.size()) return false;
                    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
                    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
                    c = char(hi * 16 + lo);
                    // Together with the loop's ++i this steps past both digits.
                    i += 2;
                    break;
                }
                default:
                    return false;
            }
        }
        out->push_back(c);
    }
    return false;
}

// Writes strings in the form parseQuoted reads: the five named escapes first, other control bytes
// and DEL as \xHH (byte 0x01 becomes \x01), and all other bytes, UTF-8 included, as they are.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    // The four characters of \xHH plus the terminating NUL fit in five bytes.
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

// Name and the position after "=", or false for blank, comment and broken lines.
bool parseName(const std::string& line, std::string* name, std::size_t* next) {
    std::size_t i = 0;
    skipSpaces(line, i);
    // Lines starting with # or ; are comments; blank lines also give false.
    if (i >= line.size() || line[i] == '#' || line[i] == ';') return false;
    // @ stands for the empty default-value name, the same form formatLine writes for it.
    if (line[i] == '@') {
        name->clear();
        ++i;
    } else if (!parseQuoted(line, i, name)) {
        return false;
    }
    skipSpaces(line, i);
    if (i >= line.size() || line[i] != '=') return false;
    *next = i + 1;
    return true;
}

// The type is the text before the next colon, e.g. "text" in @=text:"x". The line fails on an
// unknown type or on anything but spaces after the value.
bool parseLine(const std::string& line, CRegEntry* entry) {
    std::string name;
    std::size_t i = 0;
    if (!parseName(line, &name, &i)) return false;
    skipSpaces(line, i);
    const std::size_t colon = line.find(':', i);
    if (colon == std::string::npos) return false;
    const std::string type = line.substr(i, colon - i);
    i = colon + 1;
    skipSpaces(line, i);

    if (type == "text") {
        std::string text;
        if (!parseQuoted(line, i, &text)) return false;
        *entry = CRegEntry::makeText(name, std::move(text));
    } else if (type == "number") {
        // At most 10 digits keep strtoull from overflowing; the range test then refuses anything
        // above 4294967295, e.g. 4294967296.
        std::size_t end = i;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            ++end;
        if (end == i || end - i > 10) return false;
        const unsigned long long v = std::strtoull(line.c_str() + i, nullptr, 10);
        if (v > 0xffffffffull) return false;
        *entry = CRegEntry::makeNumber(name, static_cast<std::uint32_t>(v));
        i = end;
    } else if (type == "binary") {
        std::vector<std::uint8_t> bytes;
        // Reads pairs of hex digits, with optional spaces between pairs but not inside one. It
        // stops at the first character that does not start a pair, e.g. the lone "c" of "abc",
        // which then fails the end-of-line check.
        while (i + 1 < line.size() && hexDigit(line[i]) >= 0 && hexDigit(line[i + 1]) >= 0) {
            bytes.push_back(
                static_cast<std::uint8_t>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1])));
            i += 2;
            skipSpaces(line, i);
        }
        *entry = CRegEntry::makeBinary(name, std::move(bytes));
    } else if (type == "multi") {
        std::vector<std::string> parts;
        std::string part;
        // An empty list after multi: is allowed; each further part must follow a comma and begin
        // with a quote.
        while (i < line.size() && line[i] == '"') {
            if (!parseQuoted(line, i, &part)) return false;
            parts.push_back(part);
            skipSpaces(line, i);
            if (i >= line.size() || line[i] != ',') break;
            ++i;
            skipSpaces(line, i);
            if (i >= line.size() || line[i] != '"') return false;
        }
        *entry = CRegEntry::makeMultiText(name, std::move(parts));
    } else {
        return false;
    }
    skipSpaces(line, i);
    return i == line.size();
}

// Writes binary bytes as lowercase hex separated by single spaces and multi-text parts joined by
// commas without spaces; an entry of type None gives only its name.
std::string formatLine(const CRegEntry& e) {
    std::string out = e.name().empty() ? "@" : quote(e.name());
    switch (e.type()) {
        case KlRegType::Text:
            out += "=text:" + quote(e.text());
            break;
        case KlRegType::Number:
            out += "=number:" + std::to_string(e.number());
            break;
        case KlRegType::Binary: {
            out += "=binary:";
            // Three characters plus the NUL fit; the first byte is written without the leading
            // space.
            char buf[4];
            for (std::size_t k = 0; k < e.binary().size(); ++k) {
                std::snprintf(buf, sizeof buf, k ? " %02x" : "%02x", e.binary()[k]);
                out += buf;
            }
            break;
        }
        case KlRegType::MultiText:
            out += "=multi:";
            for (std::size_t k = 0; k < e.parts().size(); ++k)
                out += (k ? "," : "") + quote(e.parts()[k]);
            break;
        case KlRegType::None:
            break;
    }
    return out;
}

// kRegMaxNameBytes counts a terminating NUL, so names of up to 259 bytes pass; dataBytes counts
// NULs the same way.
bool withinLimits(const CRegEntry& e) {
    return e.name().size() < kRegMaxNameBytes && e.dataBytes() <= kRegMaxDataBytes;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing or unreadable file gives no lines, so a key without a values file reads as having
    // no values. Binary mode keeps a trailing \r, which skipSpaces then treats as a space.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace

// ---- CRegEntry ----

CRegEntry CRegEntry::makeText(std::string name, std::string text) {
    // Each factory starts from the name-only constructor, so the other data fields keep their
    // defaults.
    CRegEntry e(std::move(name));
    e.m_type = KlRegType::Text;
    e.m_text = std::move(text);
    return e;
}

CRegEntry CRegEntry::makeNumber(std::string name, std::uint32_t value) {
    CRegEntry e(std::move(name));
    e.m_type = KlRegType::Number;
    e.m_number = value;
    return e;
}

CRegEntry CRegEntry::makeBinary(std::string name, std::vector<std::uint8_t> bytes) {
    CRegEntry e(std::move(name));
    e.m_type = KlRegType::Binary;
    e.m_binary = std::move(bytes);
    return e;
}

CRegEntry CRegEntry::makeMultiText(std::string name, std::vector<std::string> parts) {
    CRegEntry e(std::move(name));
    e.m_type = KlRegType::MultiText;
    e.m_parts = std::move(parts);
    return e;
}

// A number prints in decimal, e.g. 42 as "42"; multi-text parts are joined with no separator, so
// "a","b" gives "ab".
std::string CRegEntry::text() const {
    switch (m_type) {
        case KlRegType::Text:
            return m_text;
        case KlRegType::Number:
            return std::to_string(static_cast<unsigned long>(m_number));
        case KlRegType::MultiText: {
            std::string all;
            for (const std::string& p : m_parts)
                all += p;
            return all;
        }
        default:
            return {};
    }
}

std::size_t CRegEntry::dataBytes() const {
    switch (m_type) {
        case KlRegType::Text:
            // One NUL byte follows the text, e.g. "abc" counts 4.
            return m_text.size() + 1;
        case KlRegType::Number:
            return 4;
        case KlRegType::Binary:
            return m_binary.size();
        case KlRegType::MultiText: {
            // Starts at 1 for the final NUL and adds each part's length plus its own NUL:
            // "one","two" counts 1 + 4 + 4 = 9, and an empty list counts 1.
            std::size_t n = 1;
            for (const std::string& p : m_parts)
                n += p.size() + 1;
            return n;
        }
        default:
            return 0;
    }
}

// ---- CRegistry ----

bool CRegistry::open(KlRegRoot root, const std::string& key, unsigned access, bool create) {
    // Earlier entries are dropped first, so a failed open leaves the object closed and empty.
    close();
    if (create && !(access & KL_KEY_WRITE)) return false;
    const std::string folder = keyFolder(root, key, create, nullptr);
    if (folder.empty()) return false;
    // Without read access the key is opened but no values are loaded. Lines that do not parse or
    // exceed the limits are skipped; several lines of one name are all kept, in file order.
    if (access & KL_KEY_READ) {
        for (const std::string& line : readLines(folder + "/" + kValuesFile)) {
            CRegEntry entry;
            if (parseLine(line, &entry) && withinLimits(entry))
                m_entries.push_back(std::move(entry));
        }
    }
    m_open = true;
    return true;
}

void CRegistry::close() {
    m_entries.clear();
    m_open = false;
}

CRegEntry& CRegistry::operator[](const std::string& name) {
    // Searching backwards makes the last of several same-named lines win; names match without
    // regard to ASCII case.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (equalNoCase(it->name(), name)) return *it;
    // The new entry has type None, so exists() is false until a value is assigned; the deque keeps
    // earlier references valid as it grows.
    m_entries.emplace_back(name);
    return m_entries.back();
}

// ---- free functions ----

std::string klRegistryRoot() {
    const char* env = std::getenv("KL_REGISTRY_ROOT");
    // An empty variable counts as unset.
    return (env && *env) ? env : KL_REGISTRY_DEFAULT_ROOT;
}

bool klRegSplitKey(const std::string& path, KlRegRoot* root, std::string* key) {
    static const struct {
        const char* prefix;
        KlRegRoot root;
    } hives[] = {{"HKLM", KlRegRoot::LocalMachine},
                 {"HKEY_LOCAL_MACHINE", KlRegRoot::LocalMachine},
                 {"HKCU", KlRegRoot::CurrentUser},
                 {"HKEY_CURRENT_USER", KlRegRoot::CurrentUser}};
    // Without a backslash the whole path is the hive and the key is empty, so HKCU alone names the
    // hive's own folder.
    const std::size_t sep = path.find('\\');
    const std::string hive = path.substr(0, sep);
    for (const auto& h : hives) {
        if (equalNoCase(hive, h.prefix)) {
            *root = h.root;
            *key = sep == std::string::npos ? std::string() : path.substr(sep + 1);
            return true;
        }
    }
    return false;
}

bool klRegSetValue(KlRegRoot root, const std::string& key, const CRegEntry& value,
                   std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    // An entry of type None, as operator[] yields for a missing name, cannot be written.
    if (!value.exists()) return fail("no value given");
    if (!withinLimits(value))
        return fail("value \"" + value.name() +
                    "\" is too long (names up to 259 bytes, data up to 2048)");
    // text() joins the parts of a multi-text, so this also catches a NUL in any part; binary data
    // may hold any byte.
    const bool hasNul = value.name().find('\0') != std::string::npos ||
                        value.text().find('\0') != std::string::npos;
    if (hasNul) return fail("texts may not contain NUL bytes");

    std::string reason;
    // Creates the key's folders before the values file is read or written.
    const std::string folder = keyFolder(root, key, true, &reason);
    if (folder.empty()) return fail(reason);

    const std::string path = folder + "/" + kValuesFile;
    std::string content;
    bool replaced = false;
    // Each line is copied unchanged, comments and unparsable lines included, except those whose
    // name matches: the first is replaced by the new value and later ones are dropped. With no
    // match, or no file, the value is appended.
    for (const std::string& line : readLines(path)) {
        std::string name;
        std::size_t next = 0;
        if (parseName(line, &name, &next) && equalNoCase(name, value.name())) {
            if (!replaced) content += formatLine(value) + "\n";
            replaced = true;
            continue;
        }
        content += line + "\n";
    }
    if (!replaced) content += formatLine(value) + "\n";

    // A reader sees either the old file or the new one, never a half.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot write " + temp + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked. The loop retries after EINTR and stops on an error or
    // a zero-byte write, leaving done short.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Saved before close, which may change errno.
    const int writeErrno = errno;
    if (::close(fd) != 0 || done != content.size()) {
        ::unlink(temp.c_str());
        return fail("cannot write " + temp + ": " + std::strerror(writeErrno));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail("cannot replace " + path + ": " + std::strerror(e));
    }
    return true;
}

}  // namespace kl
