#pragma once
// The assistant's diagnostic log: one ANSI line per call in "<program folder>Temp\", a file per
// day and suffix ("qanuVomd_<suffix>[YYYY-MM-DD].log"). The first line written by a log clears
// that suffix's files of 7 to 14 days back. The folder is never created: without it the line is
// lost, silently.
//
// Threading: the program logs from its main thread; the writer takes no lock of its own.

#include <string>
#include <string_view>

namespace nelto {

class AssistantLog {
public:
    // folder: the log folder, without a trailing backslash.
    explicit AssistantLog(std::string folder) : folder_(std::move(folder)) {}
    // Appends the line of message (UTF-8, written in the ANSI code page) to today's file.
    void Write(std::string_view message, std::string_view suffix);

private:
    std::string folder_;
    bool first_ = true;
};

// The drive that holds the Windows system folder, with a trailing backslash ("C:\").
std::string GetWindowsDrivPath();

// The program's log: "<program folder>Temp".
void epWriteLog(std::string_view message, std::string_view suffix = {});

}  // namespace nelto
