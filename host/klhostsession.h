// What a host program needs around a PluginHost besides the filter calls:
// where the filter plug-in is, and the parameter state it keeps for the
// user between runs ("repeat with the last values").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "klhostcore.h"

namespace klhost {

constexpr char kPluginFileName[] = "klmosvel4ps_x64.so";

// The filter plug-in: beside the calling program, else in the installation
// that the registry's InstallPath names, else in each of `relativeFolders`
// (relative to the program's folder) in turn. The last candidate when none
// exists, so the load failure names a path.
std::string findPlugin(const std::vector<std::string>& relativeFolders);

// What a failed run's result code means, for the user.
std::string resultText(OSErr result);

// The product's folder in the user's configuration ($XDG_CONFIG_HOME, else
// ~/.config); empty when neither is known.
std::string configFolder();

// The kept state's file: "KLHS", then the parameter block and the global
// block, each as a 32-bit little-endian length (at most 65536) and its
// bytes, and nothing after them. decode is false for anything else and
// leaves `kept` empty.
bool decodeKeptState(const std::uint8_t* data, std::size_t size, PluginHost::KeptState* kept);
std::vector<std::uint8_t> encodeKeptState(const PluginHost::KeptState& kept);

// The kept state in the file `name` below configFolder(); empty when there
// is none or the file is damaged. The values are as written: the caller
// checks them.
PluginHost::KeptState readKeptState(const std::string& name);

// Writes it through a new file renamed over the old one, so a failed write
// keeps the old state. False with the reason.
bool writeKeptState(const std::string& name, const PluginHost::KeptState& kept, std::string* why);

}  // namespace klhost
