#pragma once
// The key-value text of the portable device library and of some client calls: pairs "key=value"
// separated by ";", with "=" written "&eq%" and ";" written "&lim%" inside keys and values.
// Portable: no windows.h. Texts are bytes (ANSI or UTF-8 alike); keys compare ignoring ASCII case.

#include <string>
#include <string_view>

namespace nelto {

// The value of the first pair whose key equals key (ignoring ASCII case), unescaped, with each
// four-character sequence backslash-r-backslash-n turned into a line break; empty when absent.
std::string GetKeyValue(std::string_view text, std::string_view key);

// The text with key set to value: the first pair of that key (also a bare "key" without "=") is
// replaced in place, otherwise the pair is appended. An empty key leaves the trimmed text.
std::string SetKeyValue(std::string_view text, std::string_view key, std::string_view value);

// "=" -> "&eq%", ";" -> "&lim%", and back (one pass from the left).
std::string EscapeKeyValue(std::string_view text);
std::string UnescapeKeyValue(std::string_view text);

}  // namespace nelto
