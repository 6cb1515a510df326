#pragma once
// INI files as the programs read and write them: UTF-8 in and out, the files themselves in the
// ANSI code page (the profile functions' own handling). A value is read whole, however long.

#include <windows.h>

#include <string>
#include <vector>

namespace nelto {

// The value, or fallback when the file, section or key is missing.
std::string IniReadString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& fallback = {});
// A Boolean as an integer text: non-zero is true; missing or not a number gives fallback.
bool IniReadBool(const std::string& file, const std::string& section, const std::string& key, bool fallback);
// Key names of a section in file order (empty when the file or section is missing).
std::vector<std::string> IniSectionKeys(const std::string& file, const std::string& section);
// Checked writes: false when the file could not be written.
[[nodiscard]] bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value);
[[nodiscard]] bool IniWriteBool(const std::string& file, const std::string& section, const std::string& key, bool value);

}  // namespace nelto
