#pragma once
// Registry values as the programs read them: UTF-8 out.

#include <windows.h>

#include <optional>
#include <string>

namespace nelto {

// The text of the named value of an open key ("" names the key's default value): empty when it is
// missing, not a text (REG_SZ, REG_EXPAND_SZ) or longer than 64 KB. The text ends at its first zero.
std::string RegistryValueText(HKEY key, const std::string& name);

// The named DWORD value of an open key: nothing when it is missing or not a REG_DWORD.
std::optional<DWORD> RegistryValueDword(HKEY key, const std::string& name);

// Opens root\key for reading, with access flags added (KEY_WOW64_64KEY, ...). Returns false when
// the key does not open; otherwise true, with value as RegistryValueText gives it.
bool RegistryReadString(HKEY root, const std::string& key, const std::string& name, std::string& value,
                        REGSAM extraAccess = 0);

}  // namespace nelto
