#pragma once
// UTF-8 <-> UTF-16 without the platform. Invalid input is replaced by U+FFFD, never dropped.
// And whether bytes are UTF-8 at all.

#include <string>
#include <string_view>

namespace nelto {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Whether the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

}  // namespace nelto
