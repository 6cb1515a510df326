#pragma once
// ASCII-only text helpers: protocol names, schemes and codes, where letter case is ASCII's.

#include <cstddef>
#include <string_view>

namespace nelto {

// Whether text begins with prefix, ASCII letters compared without case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether every byte of text is ASCII (below 0x80): such a text is the same in UTF-8 and in every
// ANSI code page.
inline bool IsAscii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace nelto
