#pragma once
// The support file: one UTF-8 text file a user can mail and anyone can open in Notepad, holding
// the report, the logs of the last two months, the INI files of the system and the versions, every
// part masked (check/mask.h). Portable: no windows.h.
//
// Format:
//   NeltoCheck 支持文件 1\n
//   then for each part a header line and the part:
//   ===== <name> <n> =====\n      name: no blank, no line break; n: the part's length in bytes
//   <n bytes of UTF-8 text>\n
// A reader takes the header, then exactly n bytes, then the line break; the parts' own lines may
// hold anything, also lines that look like headers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelto::check {

inline constexpr char kBundleFirstLine[] = "NeltoCheck 支持文件 1";

struct BundlePart {
    std::string name;     // for example "report.txt", "log/Httpd.Nelto_202612.log"
    std::string content;  // UTF-8
};

// The support file of the parts, each content masked with MaskPersonalData; blanks and line breaks
// in names become "_".
std::string BundleText(const std::vector<BundlePart>& parts);

// The parts of a support file as written (contents as stored); nothing when the text is not one.
std::optional<std::vector<BundlePart>> ParseBundle(std::string_view text);

}  // namespace nelto::check
