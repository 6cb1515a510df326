/*
 * Reads and rewrites ";"-separated key=value texts. GetKeyValue and SetKeyValue both put a ";" in
 * front of the trimmed text, so that every key, the first one included, can be found as ";key=" by
 * a scan that ignores ASCII case. Both escape the key the same way stored keys are escaped. Values
 * are escaped on write and unescaped on read, and reading also turns a literal
 * backslash-r-backslash-n into CR LF.
 */
#include "worker/device/key_value.h"

#include <cstddef>

#include "common/ascii.h"

namespace nelto {
namespace {

// These tokens are matched with exact case when unescaping.
constexpr std::string_view kEq = "&eq%";
constexpr std::string_view kLim = "&lim%";

// Position of needle in text from start, ignoring ASCII case; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t start = 0) {
    // An empty needle matches at start; a start past the end gives npos because the loop does not
    // run.
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = start; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && LowerAscii(text[i + j]) == LowerAscii(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Without leading and trailing characters up to the space (control characters included).
std::string_view Trim(std::string_view text) {
    // Bytes are compared as unsigned, so ANSI or UTF-8 bytes of 0x80 and above are never trimmed.
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// For example, "a=b;c" becomes "a&eq%b&lim%c".
std::string EscapeKeyValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '=') {
            out += kEq;
        } else if (c == ';') {
            out += kLim;
        } else {
            out += c;
        }
    }
    return out;
}

// Works in a single pass from the left, and the character a token produces is never matched again.
std::string UnescapeKeyValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, kEq.size()) == kEq) {
            out += '=';
            i += kEq.size();
        } else if (text.substr(i, kLim.size()) == kLim) {
            out += ';';
            i += kLim.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string GetKeyValue(std::string_view text, std::string_view key) {
    // For example, with text "A=1;b=x&eq%y" and key "b", the pairs become ";A=1;b=x&eq%y". The
    // needle ";b=" is found at 4, and the value "x&eq%y" reads back as "x=y".
    const std::string pairs = ";" + std::string(Trim(text));
    const std::string needle = ";" + EscapeKeyValue(key) + "=";
    const std::size_t at = FindNoCase(pairs, needle);
    // A missing key and a key with an empty value both give "".
    if (at == std::string::npos) return {};
    const std::size_t begin = at + needle.size();
    // A stored value contains no raw ';' because it is written as "&lim%", so the next ';' ends
    // it.
    std::size_t end = pairs.find(';', begin);
    if (end == std::string::npos) end = pairs.size();
    const std::string value = UnescapeKeyValue(std::string_view(pairs).substr(begin, end - begin));
    std::string out;
    out.reserve(value.size());
    // The line-break conversion runs after unescaping, on the final value.
    for (std::size_t i = 0; i < value.size();) {
        if (value.compare(i, 4, "\\r\\n") == 0) {
            out += "\r\n";
            i += 4;
        } else {
            out += value[i++];
        }
    }
    return out;
}

std::string SetKeyValue(std::string_view text, std::string_view key, std::string_view value) {
    const std::string k = EscapeKeyValue(key);
    const std::string pair = k + "=" + EscapeKeyValue(value);
    const std::string_view trimmed = Trim(text);
    // An empty key adds nothing; the caller gets only the trimmed text.
    if (k.empty()) return std::string(trimmed);
    // An empty text gets the pair alone, with no separator.
    if (trimmed.empty()) return pair;
    const std::string pairs = ";" + std::string(trimmed);
    // Searching with the "=" included keeps key "ab" from matching a pair "abc=1".
    std::size_t at = FindNoCase(pairs, ";" + k + "=");
    if (at == std::string::npos) {
        // A bare key: followed by the next separator or by the end of the text.
        for (std::size_t from = 0; (at = FindNoCase(pairs, ";" + k, from)) != std::string::npos; from = at + 1) {
            const std::size_t after = at + 1 + k.size();
            if (after == pairs.size() || pairs[after] == ';') break;
        }
    }
    // Not found: the pair is appended after one ';'.
    if (at == std::string::npos) return std::string(trimmed) + ";" + pair;
    // For example, "x=1;y=2" with key "y" and value "3": at is 4 and end is 8, giving "x=1;" +
    // "y=3" + "" = "x=1;y=3".
    std::size_t end = pairs.find(';', at + 1);
    if (end == std::string::npos) end = pairs.size();
    // Drop the separator put in front; the pairs around keep theirs.
    return pairs.substr(1, at) + pair + pairs.substr(end);
}

}  // namespace nelto
