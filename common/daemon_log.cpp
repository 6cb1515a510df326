#include "common/daemon_log.h"

#include <windows.h>

#include <cstdarg>
#include <memory>

#include "common/format.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

LogTime LocalClock() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LogTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// Module state: the lock lives from load to unload; the log object from first use to unload.
CriticalSection& LockInstance() {
    static CriticalSection lock;
    return lock;
}
bool gDebugSwitch = false;
std::unique_ptr<TDaemonLog> gLog;

// Opens the file for appending only, shared with every other writer, reader and deleter. Another
// program may still hold it without write sharing for a moment (an older build, a viewer), and a
// file just deleted by another writer refuses opens until its last handle closes: both are
// retried briefly before the line is given up.
UniqueFile OpenForAppend(const std::wstring& fileName) {
    for (int attempt = 0;; ++attempt) {
        UniqueFile file(CreateFileW(fileName.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return file;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt >= 20) return file;
        Sleep(10);
    }
}

// Name of the machine-wide mutex of one log (folder and program name, any month): FNV-1a of the
// upper-cased path, as object names cannot hold backslashes and are limited in length.
std::wstring LogMutexName(const std::string& folder, const std::string& stem) {
    std::wstring key = Widen(folder + stem);
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    std::uint64_t hash = 1469598103934665603ull;
    for (const wchar_t c : key) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    wsprintfW(name, L"Local\\NeltoDaemonLog.%08lX%08lX", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
    return name;
}

}  // namespace

TDaemonLog::TDaemonLog() : TDaemonLog(ModuleFileName(nullptr), LocalClock) {}

TDaemonLog::TDaemonLog(const std::string& exePath, Clock clock)
    : exeFolder_(ExtractFilePath(exePath)),
      exeStem_(ChangeFileExt(ExtractFileName(exePath), "")),
      clock_(std::move(clock)),
      filesMutex_(CreateMutexW(nullptr, FALSE, LogMutexName(exeFolder_, exeStem_).c_str())) {}

TDaemonLog::FileLock::FileLock(TDaemonLog& log) : mutex_(log.filesMutex_.get()) {
    // A writer that died holding it leaves it abandoned, which hands it over all the same. One
    // that hangs is waited for a while only: then the line goes out unserialised.
    if (mutex_) {
        const DWORD wait = WaitForSingleObject(mutex_, 2000);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) mutex_ = nullptr;
    }
}

TDaemonLog::FileLock::~FileLock() {
    if (mutex_) ReleaseMutex(mutex_);
}

std::string TDaemonLog::GetLogFileName() const {
    const LogTime now = clock_();
    return LogFileNameFor(exeFolder_, exeStem_, now.year, now.month);
}

void TDaemonLog::CleanOldLogs() noexcept {
    try {
        CriticalSection::Guard guard(LogLock());
        FileLock files(*this);
        CleanOldLogsLocked();
    } catch (...) {
    }
}

void TDaemonLog::CleanOldLogsLocked() {
    const LogTime now = clock_();
    const std::string current = LogFileNameFor(exeFolder_, exeStem_, now.year, now.month);
    const auto size = FileSize(current);
    if (size && *size > static_cast<std::uint64_t>(kLogFileLimit)) (void)DeleteFileUtf8(current);
    for (int k = 1; k <= 3; ++k) {
        int year = now.year, month = now.month;
        MonthsBefore(year, month, k);
        const std::string old = LogFileNameFor(exeFolder_, exeStem_, year, month);
        if (FileExists(old)) (void)DeleteFileUtf8(old);
    }
}

void TDaemonLog::writeDebugLog(std::string_view logstr) noexcept {
    try {
        {
            CriticalSection::Guard guard(lastLogLock_);
            FLastLog.clear();
        }
        const std::string fileName = GetLogFileName();
        (void)ForceDirectories(ExtractFilePath(fileName));
        const std::string line = FormatLogLine(clock_(), logstr);
        const std::string bytes = ToAnsi(line);
        {
            CriticalSection::Guard guard(LogLock());
            // Size check, clean-up and append are one step for every process writing this log:
            // a timed-out worker runs beside the next one, and both must keep the file under the
            // limit plus one line.
            FileLock files(*this);
            CleanOldLogsLocked();
            UniqueFile file = OpenForAppend(Widen(fileName));
            if (file) {
                // One write per line: appends of other processes land before or after it, never
                // inside it.
                DWORD written = 0;
                WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            }
        }
        CriticalSection::Guard guard(lastLogLock_);
        FLastLog = line;
    } catch (...) {
    }
}

void TDaemonLog::writeLogFmt(const char* aFormat, ...) noexcept {
    va_list args;
    va_start(args, aFormat);
    try {
        writeDebugLog(FormatTextV(aFormat, args));
    } catch (...) {
    }
    va_end(args);
}

std::string TDaemonLog::LastLog() const {
    CriticalSection::Guard guard(lastLogLock_);
    return FLastLog;
}

TDaemonLog& DaemonLog() {
    CriticalSection::Guard guard(LogLock());
    if (!gLog) gLog = std::make_unique<TDaemonLog>();
    return *gLog;
}

CriticalSection& LogLock() { return LockInstance(); }

bool DebugSwitch() { return gDebugSwitch; }

std::string KvConfigFileName() { return SystemDriveRoot() + "Tarvesk\\Common\\KvConfig.ini"; }

void DaemonLogModuleInit() noexcept {
    try {
        (void)LogLock();
        const std::string config = KvConfigFileName();
        (void)ForceDirectories(ExtractFilePath(config));
        // Off unless the file says "1" (a missing file gives the fallback; a failed read leaves it off).
        gDebugSwitch = false;
        gDebugSwitch = IniReadString(config, "system", "debugswitch", "0") == "1";
    } catch (...) {
    }
}

void DaemonLogModuleFinal() noexcept { gLog.reset(); }

}  // namespace nelto
