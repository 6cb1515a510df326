/*
 * Checks the date arithmetic and the name and line formats of the assistant's daily log files,
 * which files are cleared at first, and the texts written for starting with the system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/log_rules.h"

namespace nelto {
namespace {

std::string Text(const CivilDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

TEST(AssistantLog, DaysBeforeCrossesMonthsYearsAndLeapDays) {
    const struct {
        CivilDate date;
        int days;
        const char* expected;
    } cases[] = {
        {{2026, 12, 12}, 0, "2026-12-12"},  {{2026, 12, 12}, 7, "2026-12-5"},  {{2026, 1, 3}, 7, "2025-12-27"},
        {{2024, 3, 5}, 7, "2024-2-27"},     {{2024, 3, 1}, 1, "2024-2-29"},    {{2023, 3, 1}, 1, "2023-2-28"},
        {{2000, 3, 1}, 1, "2000-2-29"},     {{1900, 3, 1}, 1, "1900-2-28"},    {{2026, 12, 31}, -1, "2027-1-1"},
        {{2026, 12, 12}, 365, "2025-12-12"},
    };
    // DaysBefore crosses month and year ends and applies the 100-year and 400-year leap rules; a
    // negative count moves forward.
    for (const auto& c : cases) EXPECT_EQ(Text(DaysBefore(c.date, c.days)), c.expected) << Text(c.date) << " - " << c.days;
}

TEST(AssistantLog, FileNamesLinesAndTheFilesClearedAtFirst) {
    EXPECT_EQ(AssistantLogFile("C:\\q\\Temp", "evt", {2026, 1, 5}), "C:\\q\\Temp\\qanuVomd_evt[2026-01-05].log");
    EXPECT_EQ(AssistantLogFile("C:\\q\\Temp", "", {2026, 11, 30}), "C:\\q\\Temp\\qanuVomd_[2026-11-30].log");
    // Every date and time field is zero-padded, milliseconds to three digits, the thread id
    // follows in brackets, and the line ends with CRLF.
    EXPECT_EQ(AssistantLogLine({{2026, 2, 3}, 4, 5, 6, 7}, 4242, "设置事件"), "2026-02-03 04:05:06.007: [Trd:4242]设置事件\r\n");

    // From 10 January the cleared files are those dated 7 to 14 days earlier, newest first, so the
    // latest week's logs are never in the list.
    const std::vector<std::string> stale = StaleAssistantLogFiles("T", "evt", {2026, 1, 10});
    const std::vector<std::string> expected = {
        "T\\qanuVomd_evt[2026-01-03].log", "T\\qanuVomd_evt[2026-01-02].log", "T\\qanuVomd_evt[2026-01-01].log",
        "T\\qanuVomd_evt[2025-12-31].log", "T\\qanuVomd_evt[2025-12-30].log", "T\\qanuVomd_evt[2025-12-29].log",
        "T\\qanuVomd_evt[2025-12-28].log", "T\\qanuVomd_evt[2025-12-27].log"};
    EXPECT_EQ(stale, expected);
}

}  // namespace
}  // namespace nelto

#include "assistant/autostart_rules.h"

namespace nelto {
namespace {

TEST(AssistantAutostart, RunValueAndServiceParameters) {
    const std::string program = "C:\\Users\\张三\\AppData\\Local\\Qanu\\qanuVomd.exe";
    // The run value quotes the path so that blanks survive and appends " hide", while the service
    // parameters hold the path unquoted.
    EXPECT_EQ(RunValueText(program), "\"C:\\Users\\张三\\AppData\\Local\\Qanu\\qanuVomd.exe\" hide");
    EXPECT_EQ(ServiceParameterText(program),
              "SvcBin=C:\\Users\\张三\\AppData\\Local\\Qanu\\qanuVomd.exe;CmdLine= hide;EventPlan=30;");
}

}  // namespace
}  // namespace nelto
