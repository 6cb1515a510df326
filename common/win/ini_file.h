#pragma once
// INI files and registry values as the invoker reads them: UTF-8 in and out, the files themselves
// in the ANSI code page (the profile functions' own handling).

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

// Opens root\key for reading. Returns false when the key does not open; otherwise true, with value
// the text of the named value (empty when the value is missing or not a text).
bool RegistryReadString(HKEY root, const std::string& key, const std::string& name, std::string& value);

}  // namespace nelto
