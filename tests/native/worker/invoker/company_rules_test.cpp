/*
 * Covers the company rules. TaxpayerValidOn reads a yxq period of two eight-digit dates.
 * MatchDeviceTaxpayer searches a file's taxpayers array, skipping entries whose period is over.
 * CompanyListMerger gathers a companyList from several installations, and VisitedFolders remembers
 * the installation folders already seen. The merger and the folder set keep state across calls, so
 * their results depend on the order of calls.
 */
#include "worker/invoker/company_rules.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

// Only an empty period, or exactly sixteen digits forming a start date then an end date, is
// accepted. Both ends are inclusive, and a start after the end matches no day. Any other length or
// character fails, and so does a seven-digit today.
TEST(CompanyRules, ValidityPeriodIncludesBothDays) {
    struct Case {
        const char* yxq;
        const char* today;
        bool valid;
    };
    const Case cases[] = {
        {"", "20260615", true},                   // no period: always
        {"2026010120261231", "20260101", true},   // first day
        {"2026010120261231", "20261231", true},   // last day
        {"2026010120261231", "20260615", true},
        {"2026010120261231", "20251231", false},  // not yet
        {"2026010120261231", "20270101", false},  // over
        {"2026123120260101", "20260615", false},  // ends before it starts
        {"20260101", "20260615", false},          // one date only
        {"2026010120261231x", "20260615", false},
        {"2026-01-0120261231", "20260615", false},
        {"2026010120261231", "2026061", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TaxpayerValidOn(c.yxq, c.today), c.valid) << c.yxq << " on " << c.today;
}

TEST(CompanyRules, DeviceTaxpayerMatch) {
    // Entries that are not objects, have an empty nsrsbh, or whose period is over are never
    // matched. An entry with no yxq counts as valid, as the both file below shows.
    const Json file = {{"taxpayers",
                        {{{"nsrsbh", "91330106MA2CF7KX3T"}, {"yxq", "2026010120261231"}},
                         {{"nsrsbh", "330106000000001"}, {"yxq", ""}},
                         {{"nsrsbh", "91330108EXPIRED00X"}, {"yxq", "2020010120201231"}},
                         {{"nsrsbh", ""}},
                         "not an entry"}}};
    struct Case {
        const char* name;
        const char* shxydm;
        const char* nsrsbh;
        const char* matched;
    };
    const Case cases[] = {
        {"credit code, other case", "91330106ma2cf7kx3t", "330106000000001", "91330106ma2cf7kx3t"},
        {"both name one entry: the credit code", "91330106ma2cf7kx3t", "91330106MA2CF7KX3T", "91330106ma2cf7kx3t"},
        {"credit code unknown, taxpayer id", "91330000NOBODY0000", "330106000000001", "330106000000001"},
        {"taxpayer id only, other case", "", "91330106MA2CF7KX3t", "91330106MA2CF7KX3t"},
        {"expired entry", "91330108EXPIRED00X", "", ""},
        {"empty request values match no empty entry", "", "", ""},
        {"nobody", "X", "Y", ""},
    };
    // Comparison ignores case, and the value returned is the caller's own text, not the entry's
    // spelling.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchDeviceTaxpayer(file, c.shxydm, c.nsrsbh, "20260615"), c.matched) << c.name;
    }
    // Per entry the credit code comes first: the first entry names the taxpayer id, the second
    // the credit code; the first entry decides.
    const Json both = {{"taxpayers", {{{"nsrsbh", "B"}}, {{"nsrsbh", "A"}}}}};
    // Entries are visited in order, so the request's nsrsbh b matches entry B before the credit
    // code A reaches entry A.
    EXPECT_EQ(MatchDeviceTaxpayer(both, "A", "b", "20260615"), "b");
    // A taxpayers member that is not an array, or no member at all, matches nothing.
    EXPECT_EQ(MatchDeviceTaxpayer(Json{{"taxpayers", "A"}}, "A", "", "20260615"), "");
    EXPECT_EQ(MatchDeviceTaxpayer(Json::object(), "A", "", "20260615"), "");
}

TEST(CompanyRules, FirstInstallationWinsPerTaxpayer) {
    // The merger keeps every nsrsbh it has taken across calls, and Append returns how many new
    // entries it kept. For the second batch that is 2: A is already present, while b differs from
    // B by case and is kept.
    CompanyListMerger merger;
    EXPECT_EQ(merger.Append(Json::array({{{"nsrsbh", "A"}, {"from", 1}}, {{"nsrsbh", "B"}, {"from", 1}}})), 2u);
    EXPECT_EQ(merger.Append(Json::array({{{"nsrsbh", "b"}, {"from", 2}}, {{"nsrsbh", "A"}, {"from", 2}},
                                         {{"nsrsbh", "C"}, {"from", 2}}})),
              2u);
    // Input that is not an array adds nothing.
    EXPECT_EQ(merger.Append(Json("not a list")), 0u);
    const Json want = {{"companyList",
                        {{{"nsrsbh", "A"}, {"from", 1}},
                         {{"nsrsbh", "B"}, {"from", 1}},
                         {{"nsrsbh", "b"}, {"from", 2}},  // exact comparison
                         {{"nsrsbh", "C"}, {"from", 2}}}}};
    // Result wraps the kept entries, in arrival order, in a companyList member.
    EXPECT_EQ(merger.Result(), want);
}

TEST(CompanyRules, EachInstallationFolderIsVisitedOnce) {
    // In visiting order: whether the folder is met for the first time.
    struct Case {
        const char* folder;
        bool first;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Tarvesk\\KvPortal\\", true},
        {"C:\\Program Files\\Tarvesk\\KvPortal\\", false},  // another key naming the same folder
        {"C:\\Program Files\\Tarvesk\\KvPortal", false},      // without the trailing backslash
        {"c:\\PROGRAM FILES\\tarvesk\\kvportal\\\\", false},
        {"C:\\Program Files\\Tarvesk\\KvPortal2\\", true},
        {"D:\\Program Files\\Tarvesk\\KvPortal\\", true},
        {"C:\\Program Files\\Tarvesk\\KvPortal\\个税\\", true},
        {"C:\\Program Files\\Tarvesk\\KvPortal\\个税", false},
        {"C:\\Program Files\\Tarvesk\\KvPortal2", false},
    };
    // Folders are compared ignoring case and any trailing backslashes, so one folder written with
    // one, two or no trailing slash counts as one visit. A subfolder, a different name or another
    // drive is new.
    VisitedFolders visited;
    for (const Case& c : cases) EXPECT_EQ(visited.FirstVisit(c.folder), c.first) << c.folder;
}

}  // namespace
}  // namespace nelto
