#include "assistant/win/assistant_log.h"

#include <windows.h>

#include "assistant/log_rules.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

void AssistantLog::Write(std::string_view message, std::string_view suffix) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const CivilDate today{now.wYear, now.wMonth, now.wDay};
    const std::string line = ToAnsi(AssistantLogLine(
        {today, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds}, GetCurrentThreadId(), message));
    if (first_) {
        first_ = false;
        for (const std::string& stale : StaleAssistantLogFiles(folder_, suffix, today)) {
            DeleteFileW(Widen(stale).c_str());
        }
    }
    UniqueFile file(CreateFileW(Widen(AssistantLogFile(folder_, suffix, today)).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string GetWindowsDrivPath() { return SystemDriveRoot(); }

void epWriteLog(std::string_view message, std::string_view suffix) {
    static AssistantLog log(ProgramFolder() + "Temp");
    log.Write(message, suffix);
}

}  // namespace nelto
