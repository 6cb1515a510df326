/*
 * Reads single INI values, telling a missing key from an empty one, parses integers from them, and
 * gets the configuration server's origin from the settings file beside the program.
 */
#include "assistant/win/program_config.h"

#include <windows.h>

#include <string_view>

#include "assistant/placement_rules.h"
#include "assistant/remote_config_rules.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {

std::optional<std::string> ReadIniValue(const std::string& file, const std::string& section, const std::string& key) {
    // A marker no value can hold tells a missing key from an empty one.
    constexpr char kMissing[] = "\x1f\x1e";
    std::string value = IniReadString(file, section, key, kMissing);
    // Getting back the default means the file or key was missing.
    if (value == kMissing) return std::nullopt;
    return value;
}

std::optional<int> ReadIniInteger(const std::string& file, const std::string& section, const std::string& key) {
    const auto value = ReadIniValue(file, section, key);
    if (!value) return std::nullopt;
    // Text that is no integer gives nothing, not zero.
    const auto number = ParseIniInteger(*value);
    if (!number) return std::nullopt;
    return static_cast<int>(*number);
}

std::string ConfiguredOrigin() {
    // A missing setting reaches ConfigOrigin as an empty text.
    return ConfigOrigin(ReadIniValue(ProgramFolder() + kConfigOriginFile, kConfigOriginSection, kConfigOriginKey)
                            .value_or(std::string()));
}

}  // namespace nelto
