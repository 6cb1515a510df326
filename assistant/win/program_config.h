#pragma once
// Settings files beside the program: reading their values, and the configuration server's origin
// ("<program folder>qanuVomd.ini", see remote_config_rules.h).

#include <optional>
#include <string>

namespace nelto {

// [section] key of the INI file (UTF-8 texts); nothing when the file or the key is missing.
std::optional<std::string> ReadIniValue(const std::string& file, const std::string& section, const std::string& key);

// [section] key read as an integer (as placement_rules' ParseIniInteger): nothing when missing or no
// integer.
std::optional<int> ReadIniInteger(const std::string& file, const std::string& section, const std::string& key);

// The configuration server's origin from the setting beside the program, or the built-in one.
std::string ConfiguredOrigin();

}  // namespace nelto
