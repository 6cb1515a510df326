#pragma once
// Text taken from a request goes into the daemon log only through EscapeControlCharacters: a CR or
// LF in it would otherwise end the line and start a forged one. Portable: no windows.h.

#include <string>
#include <string_view>

namespace nelto {

// The UTF-8 text with every control character (C0, DEL and C1, U+0080..U+009F) written as "\u"
// and four upper-case hexadecimal digits, e.g. CR LF as "\u000D\u000A". Everything else,
// backslashes included, stays as it is, so paths keep their usual form.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace nelto
