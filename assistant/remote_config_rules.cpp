#include "assistant/remote_config_rules.h"

#include "common/ascii.h"
#include "common/format.h"

namespace nelto {
namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '[' || c == ']';
}

bool IsPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '~' || c == '/';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Reads 1..maxDigits digits at pos.
bool Number(std::string_view text, std::size_t& pos, int maxDigits, int& value) {
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) && text[pos] >= '0' &&
           text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

long long SecondsOf(const LocalStamp& s) {
    return DayNumber(s.date) * 86400LL + s.hour * 3600LL + s.minute * 60LL + s.second;
}

}  // namespace

std::string ConfigOrigin(std::string_view configured) {
    return UsableOrigin(configured).value_or(kDefaultConfigOrigin);
}

std::optional<std::string> UsableOrigin(std::string_view configured) {
    std::string_view text = Trim(configured);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::size_t scheme = 0;
    if (StartsWithNoCase(text, "https://")) {
        scheme = 8;
    } else if (StartsWithNoCase(text, "http://")) {
        scheme = 7;
    } else {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(scheme);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (host.empty() || host.front() == ':') return std::nullopt;
    for (char c : host) {
        if (!IsHostChar(c)) return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        for (char c : rest.substr(slash)) {
            if (!IsPathChar(c)) return std::nullopt;
        }
    }
    return std::string(text);
}

std::string AreaConfigUrl(std::string_view origin) { return std::string(origin) + kAreaConfigPath; }
std::string GuideConfigUrl(std::string_view origin) { return std::string(origin) + kGuideConfigPath; }

std::string CrlfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            out.append(text.substr(i));
            out += "\r\n";
            break;
        }
        out.append(text.substr(i, end - i));
        out += "\r\n";
        i = end + 1;
        if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    return out;
}

std::optional<LocalStamp> ParseStampText(std::string_view text) {
    LocalStamp s{};
    std::size_t pos = 0;
    if (!Number(text, pos, 4, s.date.year) || !Expect(text, pos, '-') || !Number(text, pos, 2, s.date.month) ||
        !Expect(text, pos, '-') || !Number(text, pos, 2, s.date.day) || !Expect(text, pos, ' ') ||
        !Number(text, pos, 2, s.hour) || !Expect(text, pos, ':') || !Number(text, pos, 2, s.minute) ||
        !Expect(text, pos, ':') || !Number(text, pos, 2, s.second) || pos != text.size()) {
        return std::nullopt;
    }
    if (s.date.year < 1 || s.date.month < 1 || s.date.month > 12 || s.date.day < 1 || s.hour > 23 || s.minute > 59 ||
        s.second > 59) {
        return std::nullopt;
    }
    // The day must exist in its month: a day past the end would roll into the next one.
    const CivilDate next = DaysBefore(s.date, -1);
    if (DaysBefore(next, 1).day != s.date.day || DaysBefore(next, 1).month != s.date.month) return std::nullopt;
    return s;
}

std::string StampText(const LocalStamp& s) {
    return FormatText("%04d-%02d-%02d %02d:%02d:%02d", s.date.year, s.date.month, s.date.day, s.hour, s.minute,
                      s.second);
}

std::uint32_t GuideRetryDelayMs(int failures) {
    constexpr std::uint32_t kFirst = 60000, kLast = 3600000;
    std::uint32_t delay = kFirst;
    for (int i = 1; i < failures && delay < kLast; ++i) delay *= 2;
    return delay < kLast ? delay : kLast;
}

long long WholeDaysBetween(const LocalStamp& a, const LocalStamp& b) {
    long long seconds = SecondsOf(b) - SecondsOf(a);
    if (seconds < 0) seconds = -seconds;
    return seconds / 86400;
}

}  // namespace nelto
