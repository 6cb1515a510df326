#pragma once
// Hexadecimal text of bytes, as the system writes checksums and ciphers. Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace nelto {

// Upper-case hexadecimal of bytes, two digits each, high nibble first.
inline std::string HexUpper(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(bytes.size() * 2, '\0');
    char* digit = hex.data();
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        *digit++ = kDigits[b >> 4];
        *digit++ = kDigits[b & 0x0f];
    }
    return hex;
}

}  // namespace nelto
