// The two switches every application understands.
#pragma once

#include <string_view>

#include "cmdline/flag_spec.h"

namespace cmdline {

inline constexpr std::string_view kHelpFlagName = "help";
inline constexpr std::string_view kVersionFlagName = "version";

// "--help, -h": before the command word for the application, among a
// command's arguments for that command.
const FlagSpec& helpFlag();
// "--version, -v": before the command word only.
const FlagSpec& versionFlag();

}  // namespace cmdline
