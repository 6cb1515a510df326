/*
 * Tests the pure helpers the database manager uses: escaping text for SQL literals, reading a
 * month count from text, month arithmetic and formatting, the area-prefix rule, and turning
 * fractional day counts into date-time text. Each test runs a table of inputs through one helper
 * and prints the failing input.
 */
#include "worker/database/db_manager_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace nelto {
namespace {

// No enclosing quotes are added; each single quote is doubled, so an injected "' or '1'='1" stays
// inside the literal, and a NUL byte becomes the UTF-8 replacement character.
TEST(DBManagerRules_SqlQuoted, QuotesAreDoubledAndNulReplaced) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", ""},
        {"91330106MA2CF7KX3T", "91330106MA2CF7KX3T"},
        {"x' or '1'='1", "x'' or ''1''=''1"},
        {"''", "''''"},
        {"张三'", "张三''"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlQuoted(c.value), c.quoted) << c.value;
}

// Only an optional sign followed by digits parses. Values above 1200 clamp to 1200, and anything
// else gives 1. Overflowing digit strings still follow their sign: 20 positive digits give 1200.
TEST(DBManagerRules_MonthCountOf, NumbersUpToTheLimitAboveItTheLimitElseOne) {
    const struct {
        const char* text;
        std::int32_t count;
    } cases[] = {
        {"1", 1},       {"3", 3},          {"+3", 3},            {"1200", 1200},
        {"1201", 1200}, {"0", 1},          {"-2", 1},            {"abc", 1},
        {"3a", 1},      {" 3", 1},         {"", 1},              {"-", 1},
        {"+", 1},       {"3.5", 1},        {"2147483647", 1200}, {"2147483648", 1200},
        {"+99999999999999999999", 1200},   {"99999999999999999999", 1200},
        {"-99999999999999999999", 1},      {"1e9", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(MonthCountOf(c.text), c.count) << c.text;
    EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseInt32("2147483647"), INT32_MAX);
    EXPECT_FALSE(ParseInt32("2147483648"));
}

// Month arithmetic crosses years, e.g. March 2024 minus 27 months is December 2021.
// DeclaredSinceText goes back count minus one months, so a count of 3 from February 2024 gives
// December 2023.
TEST(DBManagerRules_Months, MovedAcrossYearsAndFormatted) {
    EXPECT_EQ(YearMonthText(AddMonths({2024, 5}, -11)), "202306");
    EXPECT_EQ(YearMonthText(AddMonths({2024, 1}, -1)), "202312");
    EXPECT_EQ(YearMonthText(AddMonths({2024, 12}, 1)), "202501");
    EXPECT_EQ(YearMonthText(AddMonths({2024, 3}, -27)), "202112");
    EXPECT_EQ(DeclaredSinceText({2024, 5}, 1), "2024-05-01 00:00:01");
    EXPECT_EQ(DeclaredSinceText({2024, 2}, 3), "2023-12-01 00:00:01");
    EXPECT_EQ(DeclaredSinceText({2024, 2}, 1200), "1924-03-01 00:00:01");
}

// Kept only if the code starts with "1" plus the area; for the two-digit areas shown, one
// following digit pair leaves it out. Matching is byte-wise, so a full-width digit never matches.
TEST(DBManagerRules_LeftOutByArea, SubAreasAndPrefix) {
    const struct {
        const char* area;
        const char* zgswjg;
        bool leftOut;
    } cases[] = {
        {"21", "12102000000", true},  {"21", "12101000000", false}, {"33", "13302000000", true},
        {"33", "13301000000", false}, {"35", "13502000000", true},  {"35", "13501000000", false},
        {"37", "13702000000", true},  {"37", "13701000000", false}, {"44", "14403000000", true},
        {"44", "14401000000", false}, {"44", "13301000000", true},  {"4403", "14403000000", false},
        {"4403", "14401000000", true}, {"3302", "13302000000", false}, {"21", "", true},
        {"44", "4401", true},         {"44", "144", false},        {"44", "14", true},
        {"区", "1区00", false},        {"区", "区区", false},         {"44", "1４4", true},
    };
    for (const auto& c : cases) EXPECT_EQ(LeftOutByArea(c.area, c.zgswjg), c.leftOut) << c.area << " " << c.zgswjg;
}

// Days count from 1899-12-30, and even for negatives the fraction gives the time of day (-1.25 is
// 06:00 on 1899-12-29). Zero, NaN and dates outside years 1 to 9999 give empty text. Rounding to
// the second can carry into the next day.
TEST(DBManagerRules_RegistrationDateText, DayCountsAsDateAndTime) {
    const struct {
        double days;
        const char* text;
    } cases[] = {
        {0.0, ""},
        {-657434.0, ""},
        {1.0, "1899-12-31 00:00:00"},
        {-1.25, "1899-12-29 06:00:00"},
        {43237.0, "2018-05-17 00:00:00"},
        {43237.5734837963, "2018-05-17 13:45:49"},
        {43890.999999999, "2020-03-01 00:00:00"},
        {-657433.0, "0100-01-02 00:00:00"},
        {-693593.0, "0001-01-01 00:00:00"},
        {2958465.5, "9999-12-31 12:00:00"},
        {2958466.0, ""},
        {-693594.0, ""},
        {0.5, "1899-12-30 12:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(RegistrationDateText(c.days), c.text) << c.days;
    EXPECT_EQ(RegistrationDateText(std::nan("")), "");
}

}  // namespace
}  // namespace nelto
