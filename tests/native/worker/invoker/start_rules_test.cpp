/*
 * Tests the start rules of the client's invoker. MenuPathTable and PayTaxMenuPathFor map codes and
 * models to menu paths, and BuildStartParameters builds the semicolon-separated start string.
 * IsStartParameterValue checks request values before they enter that string. StartTokenSeconds and
 * StartTokenPlain produce the start token's time and text, and CompanyListContains looks a company
 * id up in an answer.
 */
#include "worker/invoker/start_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

// Codes are matched whole, so "21" has its own row while "05", "1 ", "99" and the empty code get
// an empty path.
TEST(StartRules, MenuTableComparesWholeCodes) {
    const std::pair<const char*, const char*> rows[] = {
        {"0", "ERVNU-REZA|00-00-00-00"},
        {"1", "ERVNU-REZA|93101-01-00-00-00"},
        {"2", "ERVNU-REZA|93101-02-00-01-00|93101-02-01-00-00"},
        {"21", "ERVNU-REZA|93101-02-00-01-00|93101-02-01-00-00"},
        {"3", "ERVNU-REZA|93103-02-00-00-00"},
        {"4", "ERVNU-REZA|93104-04-00-00-00"},
        {"5", "ERVNU-REZA|93101-03-00-00-00|93101-03-01-00-00"},
        {"51", "ERVNU-REZA|93101-03-00-00-00|93101-03-01-00-00"},
        {"52", "ERVNU-REZA|93101-03-00-00-00|93101-03-02-00-00"},
        {"53", "ERVNU-REZA|93101-03-00-00-00|93106-01-00-00-00"},
        {"54", "ERVNU-REZA|93101-03-00-00-00|93101-03-03-00-00"},
        {"55", "ERVNU-REZA|93101-03-00-00-00|93101-03-04-00-00"},
        {"56", "ERVNU-REZA|93101-03-00-00-00|93101-03-05-00-00"},
        {"6", "ERVNU-REZA|93103-03-00-00-00"},
        {"05", ""}, {"7", ""}, {"", ""}, {"99", ""}, {"1 ", ""},
    };
    for (const auto& [code, path] : rows) EXPECT_EQ(MenuPathTable(code), path) << "[" << code << "]";
    // Only the exact upper-case model "YHD" gets its own path; "yhd", other models and the empty
    // model share the default one.
    EXPECT_EQ(PayTaxMenuPathFor("YHD"), "ERVNU-REZA|93104-04-00-00-00|93104-04-03-00-00");
    for (const char* model : {"SFXY", "yhd", ""}) {
        EXPECT_EQ(PayTaxMenuPathFor(model), "ERVNU-REZA|93104-04-00-00-00|93104-04-01-00-00") << model;
    }
}

TEST(StartRules, ParameterStringPartsInTheirOrder) {
    // The parts come in a fixed order with the identifier twice, as Qysbh and inside the ticket as
    // NSRSBH. The string ends with the --disable-gpu switch after two blanks.
    EXPECT_EQ(BuildStartParameters("ERVNU-REZA|93101-01-00-00-00", "91330106MA2CF7KX3T", "202405", "A01", "93", "TOK"),
              "lookForPath=1;menuPath=ERVNU-REZA|93101-01-00-00-00;appcode=93;MicroAppCode=93;framecode=A01;"
              "Qysbh=91330106MA2CF7KX3T;GSDKDJBEGINTICKET={A2D7F150-3C9B-4E1A-9F06-7B1D2C8E4A93};"
              "NSRSBH=91330106MA2CF7KX3T;GSDKDJEND;SDYF=202405;token=TOK;  --disable-gpu");
    // No menu, no id: those parts go, the ticket's NSRSBH stays empty.
    EXPECT_EQ(BuildStartParameters("", "", "202405", "A01", "93", "TOK"),
              "lookForPath=1;appcode=93;MicroAppCode=93;framecode=A01;"
              "GSDKDJBEGINTICKET={A2D7F150-3C9B-4E1A-9F06-7B1D2C8E4A93};NSRSBH=;GSDKDJEND;SDYF=202405;"
              "token=TOK;  --disable-gpu");
}

TEST(StartRules, RequestValuesThatWouldAddPairsAreRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"91330106MA2CF7KX3T", true}, {"", true}, {"202405", true}, {"税号", true},
        {"9133;menuPath=x", false}, {"9133\"", false}, {"9133'", false}, {"9133\r\n", false},
        {"a\tb", false}, {"a\x7f", false}, {"a\xc2\x85", false},  // NEL, a C1 control
    };
    // A value is refused when it holds ';' or a quote, which could add pairs, or any control
    // character: CR, LF, tab, DEL or a C1 control. Non-ASCII text such as Chinese is accepted.
    for (const auto& [value, ok] : cases) EXPECT_EQ(IsStartParameterValue(value), ok) << value;
}

// The local time is taken as UTC and 28800 seconds, eight hours, are subtracted; milliseconds
// round half to even. For example, 1970-01-01 08:00:00 becomes 0.
TEST(StartRules, TokenSecondsAreEightHoursBehindAndRoundHalfToEven) {
    EXPECT_EQ(StartTokenSeconds(1970, 1, 1, 8, 0, 0, 0), 0);
    EXPECT_EQ(StartTokenSeconds(1970, 1, 1, 0, 0, 0, 0), -28800);
    // 2024-06-01 12:00:00 local is 1717243200 as if it were UTC.
    const std::int64_t base = 1717243200 - 28800;
    EXPECT_EQ(StartTokenSeconds(2024, 6, 1, 12, 0, 0, 0), base);
    EXPECT_EQ(StartTokenSeconds(2024, 6, 1, 12, 0, 0, 499), base);
    EXPECT_EQ(StartTokenSeconds(2024, 6, 1, 12, 0, 0, 500), base);          // even stays
    EXPECT_EQ(StartTokenSeconds(2024, 6, 1, 12, 0, 1, 500), base + 2);      // odd goes up
    EXPECT_EQ(StartTokenSeconds(2024, 6, 1, 12, 0, 0, 501), base + 1);
    // The leap day 2024-02-29 lies between, so the two dates are 2 * 86400 seconds apart.
    EXPECT_EQ(StartTokenSeconds(2024, 3, 1, 0, 0, 0, 0) - StartTokenSeconds(2024, 2, 28, 0, 0, 0, 0), 2 * 86400);
    // 1717214400 is the base seconds from above, and the plain text ends with them after "Time=".
    EXPECT_EQ(StartTokenPlain(1717214400), "ydje=vzevc;vlg=870293;Time=1717214400");
}

// The company list is data.companyList, or data itself when it is an array, and nsrsbh must equal
// the id exactly. A non-array list, a missing list or text that is not JSON give false.
TEST(StartRules, CompanyListInTheAnswer) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"data":{"companyList":[{"nsrsbh":"A"},{"nsrsbh":"9133"}]}})", true},
        {R"({"data":{"companyList":[{"nsrsbh":"91330"}]}})", false},
        {R"({"data":{"companyList":[{"nsrsbh":"9133X"}]}})", false},  // exact, not ignoring case
        {R"({"data":[{"nsrsbh":"9133"}]})", true},
        {R"({"data":{"companyList":{}}})", false},
        {R"({"data":{}})", false},
        {R"({"other":[]})", false},
        {"not json", false},
    };
    for (const auto& [text, found] : cases) EXPECT_EQ(CompanyListContains(text, "9133"), found) << text;
    EXPECT_TRUE(CompanyListContains(R"({"data":{"companyList":[{"nsrsbh":"9133x"}]}})", "9133x"));
}

}  // namespace
}  // namespace nelto
