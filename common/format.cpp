/*
 * Formats printf-style text into a std::string in two passes: a sizing pass on a copy of the
 * arguments, then the write into a buffer with room for the terminator.
 */
#include "common/format.h"

#include <cstdio>

namespace nelto {

std::string FormatTextV(const char* format, va_list args) {
    va_list copy;
    // The sizing call uses up its argument list, so it gets a copy and args stays fresh for the
    // write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    try {
        text = FormatTextV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return text;
}

}  // namespace nelto
