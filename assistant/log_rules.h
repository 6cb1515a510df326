#pragma once
// The assistant's diagnostic log as text: its daily file names, its lines and which old files the
// first line of a process clears away. Portable: no windows.h. The Windows side writes the line
// (ANSI) into "<program folder>Temp\".

#include <string>
#include <string_view>
#include <vector>

namespace nelto {

struct CivilDate {
    int year;
    int month;  // 1-12
    int day;    // 1-31
};

struct LocalStamp {
    CivilDate date;
    int hour, minute, second, millisecond;
};

// Days since 1970-01-01 (negative before it), by the proleptic Gregorian calendar.
long long DayNumber(const CivilDate& date);

// The date days before (a negative count: after) date, by the proleptic Gregorian calendar.
CivilDate DaysBefore(const CivilDate& date, int days);

// folder + "\qanuVomd_" + suffix + "[YYYY-MM-DD].log" (folder without a trailing backslash).
std::string AssistantLogFile(std::string_view folder, std::string_view suffix, const CivilDate& date);

// "YYYY-MM-DD HH:MM:SS.zzz: [Trd:<thread id>]" + message + CR LF.
std::string AssistantLogLine(const LocalStamp& now, unsigned long threadId, std::string_view message);

// The files of the suffix dated 7 to 14 days before today, in that order: what the first log line
// of a process deletes. Days 1 to 6 and older files stay.
std::vector<std::string> StaleAssistantLogFiles(std::string_view folder, std::string_view suffix,
                                                const CivilDate& today);

}  // namespace nelto
