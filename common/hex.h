#pragma once
// Hexadecimal text of bytes, as the system writes checksums and ciphers. Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace nelto {

// Upper-case hexadecimal of bytes, two digits each, high nibble first.
inline std::string HexUpper(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}

}  // namespace nelto
