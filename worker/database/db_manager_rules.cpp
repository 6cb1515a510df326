/*
 * Pure helpers with no state, used by the database manager's statements and company list. They
 * turn request texts into SQL-safe literals, 32-bit numbers and month counts, do year-month
 * arithmetic, apply the area filter, and turn day counts into date texts through a private
 * day-to-civil-date routine.
 */
#include "worker/database/db_manager_rules.h"

#include <cmath>

#include "common/format.h"
#include "common/utf.h"

namespace nelto {

// Works byte by byte, so multi-byte UTF-8 characters pass through unchanged; O'Neil becomes
// O''Neil.
std::string SqlQuoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        if (c == '\'') {
            out += "''";
        } else if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping above 2147483648 keeps the 64-bit sum from overflowing and still lets
        // -2147483648 through; a positive 2147483648 is turned away after the sign is applied.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t MonthCountOf(std::string_view text) {
    if (const auto n = ParseInt32(text)) return *n < 1 ? 1 : *n > kMaxMonthCount ? kMaxMonthCount : *n;
    // Beyond 32 bits: a positive number of digits asks for more than the limit, too.
    const std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    // For example 99999999999 gives kMaxMonthCount, while -99999999999, a lone sign or text with
    // other characters gives 1.
    const bool positive = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    return positive ? kMaxMonthCount : 1;
}

YearMonth AddMonths(YearMonth from, int months) {
    const long long index = static_cast<long long>(from.year) * 12 + (from.month - 1) + months;
    // Floors the division so a negative index still gives a month of 1..12; index -1 gives year
    // -1, month 12, and year 10 month 3 moved by -3 gives year 9 month 12.
    const long long year = index >= 0 ? index / 12 : -((-index + 11) / 12);
    return {static_cast<int>(year), static_cast<int>(index - year * 12) + 1};
}

std::string YearMonthText(YearMonth value) {
    return FormatText("%04d%02d", value.year, value.month);
}

std::string DeclaredSinceText(YearMonth now, std::int32_t monthCount) {
    // With monthCount 1 the text is the first of the current month; monthCount 3 goes two months
    // back.
    const YearMonth since = AddMonths(now, 1 - monthCount);
    return FormatText("%04d-%02d-01 00:00:01", since.year, since.month);
}

bool LeftOutByArea(std::string_view areaCode, std::string_view zgswjg) {
    // Characters, not bytes: the request's area code is whatever the caller sent.
    const std::u16string area = Utf8ToUtf16(areaCode);
    const std::u16string code = Utf8ToUtf16(zgswjg);
    // The first character is skipped; an empty or one-character code leaves nothing, which no
    // non-empty area code starts with, so that company is left out.
    const std::u16string fromSecond = code.size() > 1 ? code.substr(1) : std::u16string();
    const std::u16string city = fromSecond.substr(0, 4);
    static const char16_t* const kApart[][2] = {
        {u"21", u"2102"}, {u"33", u"3302"}, {u"35", u"3502"}, {u"37", u"3702"}, {u"44", u"4403"},
    };
    for (const auto& apart : kApart) {
        // Checked before the prefix test, so for area 21 a code continuing with 2102 is left out
        // although it starts with 21.
        if (area == apart[0] && city == apart[1]) return true;
    }
    return fromSecond.substr(0, area.size()) != area;
}

namespace {

// Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    // An era of 146097 days is 400 Gregorian years; subtracting first makes the division round
    // down for days before the epoch.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Months are counted from March, so January and February belong to the next civil year.
    y += m <= 2;
}

constexpr double kFirstDay = -693593.0;    // 0001-01-01
constexpr double kLastDay = 2958466.0;     // 10000-01-01
constexpr double kSmallestDate = -657434;  // 0100-01-01
constexpr long long kDaysTo1970 = 25569;   // 1899-12-30 to 1970-01-01
constexpr long long kMsPerDay = 86400000;

}  // namespace

std::string RegistrationDateText(double dayCount) {
    // A negated range test, so NaN fails it too and gives an empty text.
    if (!(dayCount >= kFirstDay && dayCount < kLastDay)) return {};
    if (dayCount == 0.0 || dayCount == kSmallestDate) return {};
    // The integral part is the day, the fraction (taken without its sign) the time of day, as
    // the client's date library counts them.
    long long day = static_cast<long long>(std::trunc(dayCount));
    long long ms = std::llround(std::fabs(dayCount - static_cast<double>(day)) * kMsPerDay);
    // Rounding a fraction just below 1 can reach a whole day, which then becomes midnight of the
    // next day.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++day;
    }
    long long y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day - kDaysTo1970, y, m, d);
    const long long seconds = ms / 1000;
    return FormatText("%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m, d, seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
}

}  // namespace nelto
