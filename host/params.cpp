/*
 * Looks up the filter parameters in the shared table and turns a command-line NAME=VALUE into a
 * typed descriptor item. It checks the name, then the number syntax, then the range, so each
 * failure gets its own message.
 */
#include "params.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace klhost {

const ParamInfo* findParam(const std::string& name) {
    const int i = kl::klFindParam(name.c_str());
    return i < 0 ? nullptr : &kParams[i];
}

const ParamInfo* findParam(DescriptorKeyID code) {
    for (const ParamInfo& p : kParams)
        if (p.actionKey == code) return &p;
    return nullptr;
}

bool parseParamArg(const std::string& arg, DescriptorItem* item, std::string* error) {
    const auto eq = arg.find('=');
    // An empty name, as in "=5", is refused like a missing '='.
    if (eq == std::string::npos || eq == 0) {
        *error = "--param takes NAME=VALUE, not '" + arg + "'";
        return false;
    }
    const std::string name = arg.substr(0, eq), text = arg.substr(eq + 1);
    const ParamInfo* p = findParam(name);
    if (!p) {
        *error = "unknown parameter '" + name + "'; 'klhost --help' lists them";
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod skips leading spaces and accepts a numeric prefix, so the value must start without a
    // space and be consumed to its end; overflow, inf and nan are refused as well.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' ||
        errno == ERANGE || !std::isfinite(v)) {
        *error = "the value of " + std::string(p->key) + " must be a number, not '" + text + "'";
        return false;
    }
    if (v < p->min || v > p->max) {
        *error = std::string(p->key) + "=" + text + " is out of range: " + p->label + " takes " +
                 formatValue(p->min) + " to " + formatValue(p->max);
        return false;
    }
    *item = DescriptorItem{p->actionKey, typeFloat, v};
    return true;
}

std::string formatValue(double v) {
    char text[32];
    // Tries precisions 6 to 17 and stops at the first that reads back exactly: 0.1 stops at 6,
    // while 1.0/3 needs 16.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace klhost
