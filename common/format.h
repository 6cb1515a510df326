#pragma once
// printf-style formatting into a string. Portable: no windows.h.

#include <cstdarg>
#include <string>

namespace nelto {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

}  // namespace nelto
