/*
 * Covers the invoker's small rules: comparing versions, the previous month as text, reading a
 * VERSION tag, and choosing or building company entries in the key=value text that GetKeyValue
 * reads. It also checks the registry places and device code chosen from a region code.
 */
#include "worker/invoker/invoker_rules.h"
#include "worker/device/key_value.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

// The version is split on dots after an optional V in either case, and the parts are compared as
// numbers, so 027 equals 27. Missing parts count as 0, as do parts that are not digits or that
// overflow. An empty requirement is met, and an empty installed version fails V3.0.014.
TEST(InvokerRules, VersionAtLeast) {
    struct Case { const char* installed; const char* required; bool want; };
    const Case cases[] = {
        {"V3.0.027", "V3.0.014", true}, {"V3.0.014", "V3.0.014", true}, {"3.0.9", "V3.0.014", false},
        {"3.0", "3.0.1", false},        {"V3.0.027", "v3.0.27", true},  {"v3.1", "V3.0.999", true},
        {"V3.0.x", "V3.0.0", true},     {"V2.9.999", "V3", false},      {"V3.0.027", "", true},
        {"", "V3.0.014", false},        {"V4", "V3.5", true},
        // A part out of range counts as a part that is no number: 0.
        {"V3.0.027", "V3.0.99999999999999999999", true}, {"V3.0.99999999999999999999", "V3.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionAtLeast(c.installed, c.required), c.want) << c.installed << " vs " << c.required;
}

TEST(InvokerRules, PreviousMonthCrossesTheYear) {
    // December gives November of the same year; January wraps to December of the year before.
    EXPECT_EQ(PreviousMonthText(2026, 12), "202611");
    EXPECT_EQ(PreviousMonthText(2026, 1), "202512");
    EXPECT_EQ(PreviousMonthText(2027, 10), "202709");
}

TEST(InvokerRules, VersionTag) {
    struct Case { const char* plain; const char* want; };
    const Case cases[] = {
        {"<A><VERSION>V3.0.027</VERSION></A>", "V3.0.027"}, {"<VERSION>1</VERSION><VERSION>2</VERSION>", "1"},
        {"<VERSION>V3", ""}, {"</VERSION><VERSION>V3", ""}, {"no tag", ""}, {"<VERSION></VERSION>", ""},
    };
    // Only the first complete <VERSION>...</VERSION> pair counts. An open tag with no close after
    // it, or empty content, gives the empty string.
    for (const Case& c : cases) EXPECT_EQ(VersionTagOf(c.plain), c.want) << c.plain;
}

TEST(Locating, NewestCompanyEntryByTimeTextFirstOnTies) {
    struct Case {
        std::vector<std::string> entries;
        std::size_t newest;
    };
    const Case cases[] = {
        {{}, std::string::npos},
        {{"PATH=a;TIME=2024-01-01"}, 0},
        {{"PATH=a;TIME=2024-01-01", "PATH=b;TIME=2024-06-01", "PATH=c;TIME=2024-03-01"}, 1},
        {{"PATH=a;TIME=2024-06-01", "PATH=b;TIME=2024-06-01"}, 0},  // equal: the first stays
        {{"PATH=a;", "PATH=b;TIME=1"}, 1},                          // no time sorts lowest
        {{"PATH=a;TIME=9", "PATH=b;TIME=10"}, 0},                   // text, not number
    };
    // Entries are compared by their TIME text, not as numbers, so 9 beats 10. A missing TIME sorts
    // below any value, ties keep the earlier index, and an empty list gives npos.
    for (const auto& c : cases) EXPECT_EQ(NewestEntry(c.entries), c.newest) << c.entries.size();
}

TEST(Locating, CompanyEntryKeepsAFolderWithSeparatorsWhole) {
    // The folder is escaped into PATH ahead of the extra text. Get returns the first match, so the
    // PATH inside that text is shadowed. The first argument is stored as GDSBZ.
    const std::string entry = CompanyIniEntry("KvPortalPath_GS", "D:\\a;b=c\\", "TIME=2024;PATH=ignored");
    EXPECT_EQ(GetKeyValue(entry, "PATH"), "D:\\a;b=c\\");  // the first PATH is the folder
    EXPECT_EQ(GetKeyValue(entry, "TIME"), "2024");
    EXPECT_EQ(GetKeyValue(entry, "GDSBZ"), "KvPortalPath_GS");
}

TEST(Locating, RegistryPlacesAndDeviceCodeFollowTheRegion) {
    // Region 350203 has a single registry place. 3501 and the empty region both give five places,
    // and the fourth of these carries a fallbackValue.
    const auto xm = RegistryPlacesFor("350203");
    ASSERT_EQ(xm.size(), 1u);
    EXPECT_STREQ(xm[0].key, "SOFTWARE\\Tarvesk\\KvPortalXM_DS3.0");
    const auto others = RegistryPlacesFor("3501");
    ASSERT_EQ(others.size(), 5u);
    EXPECT_STREQ(others[0].value, "DS_InstalledPath");
    EXPECT_STREQ(others[3].key, "SOFTWARE\\Tarvesk\\KvPortalGD_GS3.0");
    EXPECT_STREQ(others[3].fallbackValue, "DS_InstalledPath");
    EXPECT_EQ(RegistryPlacesFor("").size(), 5u);
    // In these cases only 650100 gets the first code; 6 and 3301 get the other one.
    EXPECT_STREQ(DeviceAppCode("650100"), "22020100010000");
    EXPECT_STREQ(DeviceAppCode("6"), "03350100030000");
    EXPECT_STREQ(DeviceAppCode("3301"), "03350100030000");
}

}  // namespace
}  // namespace nelto
