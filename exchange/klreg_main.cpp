// klreg: writes and reads values of the file-backed registry, for the
// install step and for tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "klregistry.h"

namespace {

// Printed to stdout by --help; the exit statuses it lists are the values main and usageError
// return.
const char kUsage[] =
    "Usage: klreg [--root DIR] set KEY NAME (--text VALUE | --number N | --binary HEX\n"
    "                                        | --multi VALUE...)\n"
    "       klreg [--root DIR] get KEY NAME\n"
    "\n"
    "Sets or prints one value of the registry. KEY starts with its hive, HKLM or\n"
    "HKCU, and separates its parts with \\. NAME \"\" is the key's default value.\n"
    "\n"
    "  -r, --root DIR   registry root folder (default: $KL_REGISTRY_ROOT, else\n"
    "                   the installation's etc/klregistry)\n"
    "  --text VALUE     a text value\n"
    "  --number N       a 32-bit number, 0 to 4294967295\n"
    "  --binary HEX     bytes as hexadecimal digits, e.g. 00ff10\n"
    "  --multi VALUE... a multi-text value of the remaining arguments\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when get finds no such value, 2 on error.\n";

// Reports a command-line error on stderr and returns 2, the error exit status, so callers can
// write return usageError(...).
int usageError(const char* text) {
    std::fprintf(stderr, "klreg: %s\nTry 'klreg --help' for more information.\n", text);
    return 2;
}

// Accepts only plain decimal digits, so a sign, spaces or a hex prefix fail where strtoull alone
// would take them. The length test keeps strtoull from overflowing; the range test then refuses
// larger values, e.g. "4294967296" has 10 digits, passes the length test and fails the comparison.
bool parseNumber(const char* s, std::uint32_t* out) {
    if (!*s) return false;
    for (const char* p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    if (std::strlen(s) > 10) return false;
    const unsigned long long v = std::strtoull(s, nullptr, 10);
    if (v > 0xffffffffull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Spaces, commas and colons are dropped first, so "00 ff", "00:ff" and "00ff" all give the bytes
// 0x00 0xff. An odd count of remaining digits or any non-hex character fails. Bytes are appended
// to out.
bool parseHex(const std::string& s, std::vector<std::uint8_t>* out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != ',' && c != ':') digits.push_back(c);
    if (digits.size() % 2) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = digit(digits[i]), lo = digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("klreg " KL_VERSION);
            return 0;
        }
        // --root takes the next argument as its folder; --root=DIR takes the rest of the same
        // argument.
        if (a == "-r" || a == "--root") {
            if (++i >= args.size()) return usageError("--root needs a folder");
            root = args[i];
        } else if (a.compare(0, 7, "--root=") == 0) {
            root = a.substr(7);
        } else {
            // The first argument that is not an option starts the command, so options placed after
            // it are not recognised.
            break;
        }
    }
    // The folder is passed on through the environment because klRegistryRoot reads
    // KL_REGISTRY_ROOT on each call; an empty DIR leaves any existing setting in place.
    if (!root.empty()) ::setenv("KL_REGISTRY_ROOT", root.c_str(), 1);
    // Both commands need a command, a key and a value name. The subtraction cannot wrap, since i
    // never passes args.size().
    if (args.size() - i < 3) return usageError("missing command, key or value name");

    const std::string command = args[i];
    kl::KlRegRoot hive;
    std::string key;
    // klRegSplitKey also accepts the long hive names and a bare hive such as HKLM, which gives an
    // empty key, the hive's own folder.
    if (!kl::klRegSplitKey(args[i + 1], &hive, &key))
        return usageError("the key must start with HKLM\\ or HKCU\\");
    const std::string name = args[i + 2];
    // From here on i points just past NAME, so args[i - 2] is KEY as the user typed it.
    i += 3;

    if (command == "get") {
        if (i != args.size()) return usageError("get takes no more arguments");
        kl::CRegistry reg;
        // Opened with read access only and without create, so get never makes folders.
        if (!reg.open(hive, key)) {
            std::fprintf(stderr, "klreg: no key %s\n", args[i - 2].c_str());
            return 1;
        }
        // operator[] appends an empty entry when the name is missing; exists() tells the two cases
        // apart.
        const kl::CRegEntry& e = reg[name];
        if (!e.exists()) {
            std::fprintf(stderr, "klreg: no value \"%s\" in %s\n", name.c_str(),
                         args[i - 2].c_str());
            return 1;
        }
        // Binary prints as lowercase hex with no separators, multi-text as one part per line, and
        // text and number through text(), which prints a number in decimal.
        if (e.type() == kl::KlRegType::Binary) {
            for (std::uint8_t b : e.binary())
                std::printf("%02x", b);
            std::putchar('\n');
        } else if (e.type() == kl::KlRegType::MultiText) {
            for (const std::string& p : e.parts())
                std::printf("%s\n", p.c_str());
        } else {
            std::printf("%s\n", e.text().c_str());
        }
        return 0;
    }
    if (command != "set") return usageError(("unknown command " + command).c_str());
    if (i >= args.size()) return usageError("set needs --text, --number, --binary or --multi");

    const std::string kind = args[i++];
    kl::CRegEntry value;
    // --multi takes every remaining argument, possibly none, which stores an empty multi-text.
    if (kind == "--multi") {
        value = kl::CRegEntry::makeMultiText(
            name, std::vector<std::string>(args.begin() + i, args.end()));
    } else {
        // Every other kind takes exactly one value; extra arguments are an error rather than being
        // ignored.
        if (args.size() - i != 1) return usageError((kind + " takes one value").c_str());
        const std::string& v = args[i];
        if (kind == "--text") {
            value = kl::CRegEntry::makeText(name, v);
        } else if (kind == "--number") {
            std::uint32_t n = 0;
            if (!parseNumber(v.c_str(), &n)) return usageError("--number needs 0 to 4294967295");
            value = kl::CRegEntry::makeNumber(name, n);
        } else if (kind == "--binary") {
            std::vector<std::uint8_t> bytes;
            if (!parseHex(v, &bytes))
                return usageError("--binary needs pairs of hexadecimal digits");
            value = kl::CRegEntry::makeBinary(name, std::move(bytes));
        } else {
            return usageError(("unknown value kind " + kind).c_str());
        }
    }
    std::string error;
    // klRegSetValue checks the size limits and creates the key's folders as needed; its message
    // goes to stderr with exit status 2.
    if (!kl::klRegSetValue(hive, key, value, &error)) {
        std::fprintf(stderr, "klreg: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
