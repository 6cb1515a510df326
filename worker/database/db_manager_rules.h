#pragma once
// Small rules of the database manager that need no platform: request values made safe for SQL
// text, the month arithmetic of its statements, the area filter of the company list and the
// registration date's text. Portable: no windows.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nelto {

// A request value as it goes between single quotes of a statement: every single quote doubled,
// so the value cannot end the literal; a NUL character (which a JSON "\u0000" can carry, and
// which would cut the statement short in the library) becomes U+FFFD, which no stored key holds.
std::string SqlQuoted(std::string_view value);

// A decimal integer text: optional sign and digits only, within 32 bits; nothing otherwise.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Months of declarations a company must have to be listed: the request text as a number, at most
// kMaxMonthCount (a larger number, however many digits, counts as the limit); a number below 1 or
// a text that is not a number counts as 1.
inline constexpr std::int32_t kMaxMonthCount = 1200;
std::int32_t MonthCountOf(std::string_view text);

struct YearMonth {
    int year;
    int month;  // 1..12
};
YearMonth AddMonths(YearMonth from, int months);
// "yyyymm".
std::string YearMonthText(YearMonth value);
// The first moment a counted declaration may follow: the month moved by 1 - monthCount,
// "yyyy-mm-01 00:00:01".
std::string DeclaredSinceText(YearMonth now, std::int32_t monthCount);

// Whether the company list leaves out a company of tax authority zgswjg for the area code (the
// caller applies it only when the filter is asked for and the area code is not empty): the
// sub-areas kept apart ("21" without "2102", "33" without "3302", "35" without "3502", "37"
// without "3702", "44" without "4403", from the second character of the code on), and any code
// whose characters from the second on do not start with the area code.
[[nodiscard]] bool LeftOutByArea(std::string_view areaCode, std::string_view zgswjg);

// A day count (day 0 = 1899-12-30, time of day as fraction) as "yyyy-mm-dd hh:nn:ss"; empty for
// day 0, for 0100-01-01 (the smallest date of the client's date library), and for values outside
// the years 1 to 9999.
std::string RegistrationDateText(double dayCount);

}  // namespace nelto
