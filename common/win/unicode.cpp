/*
 * Converts between UTF-8, UTF-16 and the ANSI code page with two-pass Win32 conversions, and
 * compares wide text ignoring case. Every public conversion funnels through ToWide or FromWide,
 * and the ANSI ones skip both passes for pure ASCII.
 */
#include "common/win/unicode.h"

#include <windows.h>

#include "common/ascii.h"

namespace nelto {
namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
    // Empty input returns at once, because a zero length would make the size query fail.
    if (text.empty()) return {};
    // The first call only measures; a failed measure gives 0 and so an empty result.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string FromWide(UINT codePage, std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                        nullptr);
    return text;
}

}  // namespace

std::wstring Widen(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }
std::string Narrow(std::wstring_view wide) { return FromWide(CP_UTF8, wide); }
// ASCII is the same text in UTF-8 and in the ANSI code page: taken as it is, without the two
// conversions through UTF-16 (the exchange files are ASCII, their non-ASCII as \u escapes).
std::string ToAnsi(std::string_view utf8) {
    return IsAscii(utf8) ? std::string(utf8) : FromWide(CP_ACP, Widen(utf8));
}
std::string WideToAnsi(std::wstring_view wide) { return FromWide(CP_ACP, wide); }
std::string FromAnsi(std::string_view ansi) {
    return IsAscii(ansi) ? std::string(ansi) : Narrow(ToWide(CP_ACP, ansi));
}
std::wstring AnsiToWide(std::string_view ansi) { return ToWide(CP_ACP, ansi); }

bool EqualsNoCaseW(std::wstring_view a, std::wstring_view b) {
    // The lengths are passed explicitly, so the views need no terminator; TRUE asks for letter
    // case to be ignored.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Both sides go through UTF-16, so UTF-8 text is compared by the same ordinal rule.
bool EqualsNoCaseUtf8(std::string_view a, std::string_view b) { return EqualsNoCaseW(Widen(a), Widen(b)); }

}  // namespace nelto
