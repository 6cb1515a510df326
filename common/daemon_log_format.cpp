/*
 * Text helpers of the daemon log: the monthly file name, one time-stamped line ending in CR LF,
 * and stepping a year and month back across year ends.
 */
#include "common/daemon_log_format.h"

#include "common/format.h"

namespace nelto {

std::string LogFileNameFor(std::string_view exeFolder, std::string_view exeStem, int year, int month) {
    std::string name(exeFolder);
    name += "log\\";
    name += exeStem;
    name += '_';
    name += FormatText("%04d%02d", year, month);
    name += ".log";
    return name;
}

std::string FormatLogLine(const LogTime& t, std::string_view message) {
    std::string line = "【";
    line += FormatText("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                       t.millisecond);
    line += "】";
    line += message;
    line += "\r\n";
    return line;
}

void MonthsBefore(int& year, int& month, int k) {
    // Counts months from year 0. For example, 2024, month 2 and k 3 give index 24286, so year 2023
    // and month 11.
    int index = year * 12 + (month - 1) - k;
    year = index / 12;
    month = index % 12 + 1;
}

}  // namespace nelto
