/*
 * Turns a Report into its verdict words, a one-sentence summary and a full text or JSON form.
 * Overall picks the worst verdict by the enum's numeric order, and SummaryLine builds on it.
 * ReportText and ReportJson both start from SummaryLine, so the text's first line and the JSON's
 * summary always agree.
 */
#include "check/report.h"

#include <algorithm>

namespace nelto::check {

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok: return "正常";
        case Verdict::Warning: return "警告";
        case Verdict::Error: return "错误";
    }
    // Reached only for a value outside the three enumerators, which then reads as the worst
    // verdict.
    return "错误";
}

Verdict Overall(const Report& report) {
    Verdict worst = Verdict::Ok;
    for (const Finding& finding : report.findings) worst = std::max(worst, finding.verdict);
    return worst;
}

std::string SummaryLine(const Report& report) {
    const Verdict worst = Overall(report);
    if (worst == Verdict::Ok) {
        return "总体结论：正常，从本地服务到个税申报软件的整条链路都可以使用。";
    }
    // Cannot come back empty: worst is above Ok, so some finding carries it. The first such
    // finding in report order names the link.
    const auto first = std::find_if(report.findings.begin(), report.findings.end(),
                                    [worst](const Finding& finding) { return finding.verdict == worst; });
    std::string line = std::string("总体结论：") + VerdictText(worst) + "，";
    line += worst == Verdict::Error ? "链路不通，问题在「" : "链路可以使用，但「";
    line += first->link + "」";
    line += worst == Verdict::Error ? "" : "需要留意";
    if (!first->advice.empty()) line += "：" + first->advice.front();
    else if (!first->found.empty()) line += "：" + first->found.front();
    // The full stop is three bytes in UTF-8, so the last three bytes are compared, and one is
    // added only when the advice or fact did not already end with it.
    if (line.size() < 3 || line.compare(line.size() - 3, 3, "。") != 0) line += "。";
    return line;
}

std::string ReportText(const Report& report) {
    std::string text = SummaryLine(report) + "\n";
    for (const Finding& finding : report.findings) {
        text += "\n[" + std::string(VerdictText(finding.verdict)) + "] " + finding.link + "\n";
        for (const std::string& line : finding.found) text += "  · " + line + "\n";
        for (const std::string& line : finding.advice) text += "  → " + line + "\n";
    }
    return text;
}

Json ReportJson(const Report& report) {
    Json links = Json::array();
    for (const Finding& finding : report.findings) {
        links.push_back(Json{{"link", finding.link},
                             {"verdict", VerdictText(finding.verdict)},
                             {"found", finding.found},
                             {"advice", finding.advice}});
    }
    return Json{{"verdict", VerdictText(Overall(report))}, {"summary", SummaryLine(report)}, {"links", links}};
}

}  // namespace nelto::check
