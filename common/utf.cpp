/*
 * Converts between UTF-8 and UTF-16 and checks whether bytes are valid UTF-8. Neither converter
 * fails: each ill-formed sequence or lone surrogate becomes U+FFFD and decoding goes on.
 * IsValidUtf8 instead rejects the whole input at the first ill-formed byte.
 */
#include "common/utf.h"

#include <cstdint>

namespace nelto {

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<std::uint8_t>(utf8[i]);
        // Starts as U+FFFD with length 1, so an invalid lead byte or sequence gives one
        // replacement and decoding resumes at the next byte.
        std::uint32_t cp = 0xfffd;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            std::size_t need = 0;
            std::uint32_t min = 0;
            if ((b0 & 0xe0) == 0xc0) { need = 1; cp = b0 & 0x1f; min = 0x80; }
            else if ((b0 & 0xf0) == 0xe0) { need = 2; cp = b0 & 0x0f; min = 0x800; }
            else if ((b0 & 0xf8) == 0xf0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
            // need stays 0 for a continuation byte or a lead byte F8..FF, which are then treated
            // as invalid.
            bool ok = need > 0;
            for (std::size_t k = 1; ok && k <= need; ++k) {
                // A sequence cut short by the end of the text is invalid.
                if (i + k >= utf8.size()) { ok = false; break; }
                const auto b = static_cast<std::uint8_t>(utf8[i + k]);
                if ((b & 0xc0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (b & 0x3f);
            }
            // min rejects overlong forms, e.g. C0 80 decodes to 0, below 0x80; the other tests
            // reject values past U+10FFFF and surrogates. E2 82 AC gives 0x20AC, three bytes long.
            if (ok && cp >= min && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff)) {
                len = need + 1;
            } else {
                cp = 0xfffd;
            }
        }
        // Past the BMP, a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives D83D and
        // then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = utf16[i];
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < utf16.size() && utf16[i + 1] >= 0xdc00 &&
            utf16[i + 1] <= 0xdfff) {
            // Joins a high surrogate and the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
            ++i;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            // A surrogate without its partner is written as U+FFFD, the three bytes EF BF BD.
            cp = 0xfffd;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they can only start overlong two-byte forms; 80..BF used
        // as a lead byte and F5..FF fall through to the rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The second byte's narrower range shuts out the overlong forms (after E0 and F0), the
        // surrogates (after ED) and what lies beyond U+10FFFF (after F4).
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char from = k == 1 ? low : 0x80;
            const unsigned char to = k == 1 ? high : 0xBF;
            if (next < from || next > to) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace nelto
