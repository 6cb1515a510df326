/*
 * Masks personal data in two passes. MaskKeyedValues finds values by their key in JSON pairs, INI
 * lines and simple XML elements; it replaces passwords with a fixed mask and names with MaskValue.
 * MaskPatterns then scans the result for long alphanumeric runs, such as identity numbers and
 * taxpayer ids, and for amounts with two decimals. MaskValue counts UTF-8 code points and JSON
 * escapes as one character each, keeps the last four characters of values longer than eight and
 * stars the rest. Only ASCII letters and digits are word characters, so other bytes pass through
 * both scans unchanged.
 */
#include "check/mask.h"

#include <array>
#include <cstddef>
#include <vector>

namespace nelto::check {
namespace {

constexpr char kPasswordMask[] = "******";

// Locale-free ASCII tests: bytes of multi-byte UTF-8 characters are never letters or digits.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsUpper(c) || IsLower(c); }

char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = Lower(c);
    return lower;
}

// Keys whose values name a person or a company.
constexpr std::array<std::string_view, 14> kNameKeys = {
    "xm", "name", "cwfzr", "fddbr", "kjywrmc", "nsrmc", "lxr", "bsy", "xingming", "username",
    "realname", "qymc", "companyname", "userid"};

// Substring match after lowering, so "UserPwd" and "db_password" count; "mm" must be the whole
// key.
bool IsPasswordKey(std::string_view key) {
    const std::string lower = LowerCase(key);
    return lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos ||
           lower.find("pwd") != std::string::npos || lower == "mm";
}

// Whole-key match after lowering: "XM" matches, "xm1" does not.
bool IsNameKey(std::string_view key) {
    const std::string lower = LowerCase(key);
    for (std::string_view name : kNameKeys) {
        if (lower == name) return true;
    }
    return false;
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The masked form of a keyed value, or the value unchanged when the key is no personal one.
std::string MaskKeyed(std::string_view key, std::string_view value) {
    // An empty value stays empty, so an empty password does not become the mask.
    if (value.empty()) return std::string(value);
    if (IsPasswordKey(key)) return kPasswordMask;
    if (IsNameKey(key)) return MaskValue(value);
    return std::string(value);
}

// Pass 1: keyed values. JSON "key" : "value", INI key=value lines, XML <key>value</key>.
std::string MaskKeyedValues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // INI keys are recognized only at a line's start; the text begins as one.
    bool lineStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A JSON string; when it is a key followed by ':' and a string value, the value may be masked.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"' && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
            // An unterminated string, or one cut by a line break, is copied through to the end
            // unchanged and pass 1 stops.
            if (end >= text.size() || text[end] != '"') {
                out.append(text.substr(i));
                break;
            }
            // The key is taken raw, escapes included; escapes are stepped over two bytes at a time
            // so \" does not end the string.
            const std::string_view key = text.substr(i + 1, end - i - 1);
            std::size_t colon = end + 1;
            while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
            std::size_t open = colon + 1;
            while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
            // Only a string value qualifies: numbers, objects and null keep their value, and the
            // key string alone is copied.
            if (colon < text.size() && text[colon] == ':' && open < text.size() && text[open] == '"') {
                std::size_t close = open + 1;
                while (close < text.size() && text[close] != '"' && text[close] != '\n') close += text[close] == '\\' ? 2 : 1;
                if (close < text.size() && text[close] == '"') {
                    // Copies key, colon, blanks and opening quote, then the masked inside and the
                    // closing quote: "pwd": "abc" becomes "pwd": "******".
                    out.append(text.substr(i, open + 1 - i));
                    out += MaskKeyed(key, text.substr(open + 1, close - open - 1));
                    out += '"';
                    i = close + 1;
                    lineStart = false;
                    continue;
                }
            }
            out.append(text.substr(i, end + 1 - i));
            i = end + 1;
            lineStart = false;
            continue;
        }
        // Only a bare opening tag directly followed by '>' matches; tags with attributes and
        // closing tags do not.
        if (c == '<' && i + 1 < text.size() && (IsAlnum(text[i + 1]) || text[i + 1] == '_')) {
            std::size_t end = i + 1;
            while (end < text.size() && (IsAlnum(text[end]) || text[end] == '_')) ++end;
            if (end < text.size() && text[end] == '>') {
                const std::string_view key = text.substr(i + 1, end - i - 1);
                const std::size_t valueStart = end + 1;
                std::size_t close = valueStart;
                while (close < text.size() && text[close] != '<' && text[close] != '\n') ++close;
                out.append(text.substr(i, valueStart - i));
                out += MaskKeyed(key, text.substr(valueStart, close - valueStart));
                // The value ends at the next '<' or line break, so the closing tag is copied by
                // the plain path: <xm>张三</xm> gives <xm>**</xm>.
                i = close;
                lineStart = false;
                continue;
            }
        }
        // A word at a line's start directly followed by '=' is an INI key; "key = value" with a
        // blank before '=' is not matched.
        if (lineStart && (IsAlnum(c) || c == '_')) {
            std::size_t end = i;
            while (end < text.size() && (IsAlnum(text[end]) || text[end] == '_')) ++end;
            if (end < text.size() && text[end] == '=') {
                std::size_t close = end + 1;
                while (close < text.size() && text[close] != '\r' && text[close] != '\n') ++close;
                out.append(text.substr(i, end + 1 - i));
                // The value runs to the line's end, '\r' excluded, so CRLF line ends are kept.
                out += MaskKeyed(text.substr(i, end - i), text.substr(end + 1, close - end - 1));
                i = close;
                lineStart = false;
                continue;
            }
            // A word not followed by '=' is copied whole, and the line no longer counts as at its
            // start.
            out.append(text.substr(i, end - i));
            i = end;
            lineStart = false;
            continue;
        }
        out += c;
        // Only a line break starts a new line; blanks and other characters end the line start.
        lineStart = c == '\n';
        ++i;
    }
    return out;
}

// Pass 2: identity numbers, taxpayer ids and amounts anywhere.
std::string MaskPatterns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs are maximal ASCII alphanumeric spans; everything else is copied byte by byte.
        if (!IsAlnum(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        int digits = 0;
        bool lower = false;
        while (end < text.size() && IsAlnum(text[end])) {
            digits += IsDigit(text[end]);
            // A lowercase letter disqualifies the run, except an 'x' as the run's last character.
            if (IsLower(text[end])) lower = lower || !(text[end] == 'x' && (end + 1 == text.size() || !IsAlnum(text[end + 1])));
            ++end;
        }
        const std::size_t length = end - i;
        const std::string_view run(text.data() + i, length);
        // 15 to 20 characters, at least 8 digits and no lowercase letter: "91110000ABCDEFGH12" (18
        // characters, 10 digits) becomes 14 stars and "GH12".
        if (length >= 15 && length <= 20 && digits >= 8 && !lower) {
            out += MaskValue(run);
            i = end;
            continue;
        }
        // An amount: digits '.' two digits, neither part of a longer dotted number nor a time.
        const bool allDigits = digits == static_cast<int>(length);
        // A run right after '.' or ':' is the tail of a dotted number or a time, not an amount.
        const bool dottedBefore = i > 0 && (text[i - 1] == '.' || text[i - 1] == ':');
        // Exactly two digits after the dot, followed by no letter, digit or dot: "12.50" matches,
        // while "1.2.3" and "12.505" do not.
        if (allDigits && !dottedBefore && end + 2 < text.size() + 0 && text[end] == '.' && IsDigit(text[end + 1]) &&
            IsDigit(text[end + 2]) && (end + 3 >= text.size() || (!IsAlnum(text[end + 3]) && text[end + 3] != '.'))) {
            // Dot and cents are masked with the whole part: "1234.56" has 7 characters and becomes
            // "*******".
            out += MaskValue(text.substr(i, end + 3 - i));
            i = end + 3;
            continue;
        }
        out.append(run);
        i = end;
    }
    return out;
}

}  // namespace

std::string MaskValue(std::string_view value) {
    // Character boundaries: a UTF-8 code point, or a JSON escape ("\u5f20" is one character).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < value.size();) {
        starts.push_back(i);
        if (value[i] == '\\' && i + 1 < value.size()) {
            i += value[i + 1] == 'u' && i + 6 <= value.size() ? 6 : 2;
        } else {
            ++i;
            while (i < value.size() && IsContinuation(value[i])) ++i;
        }
    }
    // Eight characters or fewer are starred completely, one star per character, not per byte.
    if (starts.size() <= 8) return std::string(starts.size(), '*');
    // keep is the byte offset of the fourth character from the end: 10 characters give 6 stars and
    // the last 4 unchanged.
    const std::size_t keep = starts[starts.size() - 4];
    return std::string(starts.size() - 4, '*') + std::string(value.substr(keep));
}

// Keyed values are masked first, so pass 2 sees their stars, which are not alphanumeric and so
// break up runs.
std::string MaskPersonalData(std::string_view text) { return MaskPatterns(MaskKeyedValues(text)); }

}  // namespace nelto::check
