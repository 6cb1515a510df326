#pragma once
// The support check's report: one finding per link of the chain, each with its verdict, what was
// found and what to do, and the report as plain text (the first line the verdict of the whole
// chain) or as JSON. Portable: no windows.h. Texts are UTF-8.

#include <string>
#include <vector>

#include "common/json_util.h"

namespace nelto::check {

enum class Verdict { Ok = 0, Warning = 1, Error = 2 };

// "正常", "警告", "错误".
const char* VerdictText(Verdict verdict);

struct Finding {
    std::string link;                 // the link's name, for example "本地服务与插件"
    Verdict verdict = Verdict::Ok;
    std::vector<std::string> found;   // what the check found, one fact a line
    std::vector<std::string> advice;  // what to do, one step a line; empty when nothing is to do
};

struct Report {
    std::vector<Finding> findings;
};

// The worst verdict of the findings (正常 when there are none).
Verdict Overall(const Report& report);

// The verdict of the whole chain in one sentence: "总体结论：正常，……" or the first link with the
// worst verdict and its first advice.
std::string SummaryLine(const Report& report);

// The report as text, lines ended by "\n":
//   <SummaryLine>
//   (blank)
//   [正常] <link>
//     · <found>
//     → <advice>
//   (blank) ... for each finding.
std::string ReportText(const Report& report);

// {"verdict": "正常", "summary": ..., "links": [{"link", "verdict", "found": [...], "advice": [...]}]}
Json ReportJson(const Report& report);

}  // namespace nelto::check
