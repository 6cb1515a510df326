// The logs, the assistant, and the files of the support file.
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "assistant/autostart_rules.h"
#include "assistant/detection_rules.h"
#include "assistant/remote_config_rules.h"
#include "check/win/probes.h"
#include "check/win/winhttp_handle.h"
#include "common/daemon_log.h"
#include "common/daemon_log_format.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"
#include "worker/invoker/invoker.h"

namespace nelto::check {
namespace {

// How many error lines ProbeLogs keeps in all, across every log of the month, and also how many it
// asks LastErrorLines for from each file.
constexpr std::size_t kLastErrors = 8;
// A log file is dropped past 10240 bytes; anything far larger is no log of ours.
constexpr std::size_t kMaxLogBytes = 1024 * 1024;

// The year and month as six zero-padded digits: year 123 and month 4 give "012304". The buffer of
// 8 holds the six digits and the terminator for any year of up to four digits.
std::string Month(int year, int month) {
    char text[8];
    wsprintfA(text, "%04d%02d", year, month);
    return text;
}

// The log files of the folder, by name.
std::vector<std::pair<std::string, std::uint64_t>> LogFiles(const std::string& folder) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    WIN32_FIND_DATAW data;
    // folder must end with a backslash, since the pattern is appended straight to it. An empty
    // vector comes back when nothing matches or the folder can't be searched.
    UniqueFind find(FindFirstFileW(Widen(folder + "*.log").c_str(), &data));
    if (!find) return files;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The size is rebuilt from its two 32-bit halves: a high half of 1 and a low half of 5
        // give 4294967301.
        files.emplace_back(Narrow(data.cFileName), static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    } while (FindNextFileW(find.get(), &data));
    // Pairs sort by name first, so callers see the files in name order. Files sharing a prefix and
    // ending in the month's digits therefore come out oldest month first.
    std::sort(files.begin(), files.end());
    return files;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ReadAnsiFile(const std::string& path) {
    // Content past kMaxLogBytes, or an unreadable file, gives an empty text, the same as an empty
    // file, so callers can't tell these cases apart.
    const std::optional<std::string> bytes = ReadFileBounded(path, kMaxLogBytes);
    return bytes ? FromAnsi(*bytes) : std::string();
}

std::string RegistryText(HKEY root, const std::string& key, const std::string& name) {
    std::string value;
    // An absent key or value gives the empty text.
    return RegistryReadString(root, key, name, value) ? value : std::string();
}

// The program of a Run value: the quoted path, or the text up to the first blank.
std::string RunProgram(const std::string& value) {
    // "\"C:\\A B\\x.exe\" /s" gives C:\A B\x.exe. A quote that never closes gives the rest of the
    // text after it.
    if (!value.empty() && value.front() == '"') {
        const std::size_t close = value.find('"', 1);
        return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // Unquoted, "C:\\x.exe /s" gives C:\x.exe. With no blank the whole value comes back, and an
    // empty value gives empty.
    return value.substr(0, value.find(' '));
}

std::string AssistantFolder() {
    // Three sources are tried in order: the installer's folder value, the folder of the program
    // the current user's Run value starts, then the usual folder on the system drive. Each counts
    // only when the program file is there, and empty means none did.
    const std::string installed = RegistryText(HKEY_LOCAL_MACHINE, "Software\\Tarvesk\\Nelto", "QanuDir");
    if (!installed.empty() && FileExists(IncludeTrailingBackslash(installed) + "qanuVomd.exe")) {
        return IncludeTrailingBackslash(installed);
    }
    const std::string run = RunProgram(RegistryText(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                                    kRunValueName));
    // Here the Run target itself is what must exist, whatever its file name.
    if (!run.empty() && FileExists(run)) return ExtractFilePath(run);
    const std::string usual = SystemDriveRoot() + "Tarvesk\\qanuVomd\\";
    return FileExists(usual + "qanuVomd.exe") ? usual : std::string();
}

// A GET of url; the system's error, 0 when an answer came (its status in status). With
// ignoreCertificate the server's certificate is taken whatever it is.
DWORD Fetch(const std::wstring& url, bool ignoreCertificate, DWORD& status) {
    // The host and path are copied into fixed buffers of 256 and 2048 characters. A URL whose
    // parts don't fit makes WinHttpCrackUrl fail, and its error is returned.
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return GetLastError();
    InternetHandle session{WinHttpOpen(L"NeltoCheck", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) return GetLastError();
    // Name resolution and connect wait 5 s each, and send and receive 10 s each, so an absent
    // server fails in seconds rather than holding up the check.
    WinHttpSetTimeouts(session.h, 5000, 5000, 10000, 10000);
    InternetHandle connection{WinHttpConnect(session.h, host, parts.nPort, 0)};
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    // When WinHttpConnect failed no request is opened, and the GetLastError below still reports
    // the connect failure, since no WinHTTP call comes between. The request is secure only for an
    // https URL.
    InternetHandle request{connection.h ? WinHttpOpenRequest(connection.h, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)
                                        : nullptr};
    if (!request.h) return GetLastError();
    if (ignoreCertificate) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // The three handles close in reverse order of creation (request, connection, session) when
    // they leave scope, on every return path.
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        return GetLastError();
    }
    // The query's own result isn't checked: when it fails, status keeps the value the caller put
    // in, which is 0 for AskConfigServer. Any HTTP status, 404 included, counts as an answer and
    // returns 0.
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    return 0;
}

bool IsSecureFailure(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return true;
        default:
            return false;
    }
}

// The area configuration file, with the certificate checked as the system checks it. A secure
// connection that fails is tried once more taking any certificate: when that one answers, the
// server is there and its certificate is what the system refused (the assistant itself accepts an
// unknown issuer, so it may still work, but nothing proves whom it talks to).
void AskConfigServer(AssistantFacts& facts) {
    const std::wstring url = Widen(AreaConfigUrl(facts.origin));
    DWORD status = 0;
    const DWORD error = Fetch(url, false, status);
    // Only certificate and channel errors get the second try. When the retry fails too, the first
    // error goes on to the unreachable branch below.
    if (error && IsSecureFailure(error)) {
        DWORD anyStatus = 0;
        if (Fetch(url, true, anyStatus) == 0) {
            facts.server = ConfigServerAnswer::CertificateInvalid;
            facts.serverDetail = "系统不信任它的证书，错误 " + std::to_string(error);
            return;
        }
    }
    if (error) {
        facts.server = ConfigServerAnswer::Unreachable;
        // A refused connection, a timeout and an unresolved name get their own wording; any other
        // error is given by its number.
        facts.serverDetail = error == ERROR_WINHTTP_CANNOT_CONNECT        ? "连接被拒绝"
                             : error == ERROR_WINHTTP_TIMEOUT              ? "等待应答超时"
                             : error == ERROR_WINHTTP_NAME_NOT_RESOLVED    ? "域名无法解析"
                                                                           : "错误 " + std::to_string(error);
        return;
    }
    // Only 200 counts as reached; 301 or 500 are HttpError. Either way the status appears in the
    // detail.
    facts.server = status == 200 ? ConfigServerAnswer::Reached : ConfigServerAnswer::HttpError;
    facts.serverDetail = "HTTP " + std::to_string(status);
}

// A sibling application as the assistant finds it: beside itself, else by its product's registry key.
std::string FindSibling(const std::string& assistantFolder, const char* pid, const char* exe) {
    // assistantFolder carries its trailing backslash, so the file name joins it directly.
    if (FileExists(assistantFolder + exe)) return assistantFolder + exe;
    const std::string key = std::string("Software\\Tarvesk\\") + pid;
    const std::string folder = RegistryText(HKEY_CURRENT_USER, key, "InstalledPath");
    if (folder.empty()) return {};
    // The folder and the file name are joined as they stand, with no separator added between them.
    // Only an existing file counts.
    const std::string file = folder + RegistryText(HKEY_CURRENT_USER, key, "FileName");
    return FileExists(file) ? file : std::string();
}

}  // namespace

LogFacts ProbeLogs(const std::string& serviceFolder) {
    LogFacts facts;
    facts.folder = serviceFolder + "log\\";
    const std::string config = KvConfigFileName();
    // debugSwitch is true only when the configuration file exists and its value is exactly "1";
    // "true" or " 1" leave it false.
    facts.debugSwitch = FileExists(config) && IniReadString(config, "system", "debugswitch") == "1";
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Only logs whose names end in the current month's tail are read for errors. All logs are
    // still listed with their sizes.
    const std::string thisMonth = "_" + Month(now.wYear, now.wMonth) + ".log";
    for (const auto& [name, bytes] : LogFiles(facts.folder)) {
        facts.files.push_back(name + "（" + SizeText(bytes) + "）");
        if (!EndsWith(name, thisMonth)) continue;
        for (std::string& line : LastErrorLines(ReadAnsiFile(facts.folder + name), kLastErrors)) {
            // The list keeps the newest kLastErrors lines overall: files come in name order, and
            // when the list is full the oldest line is dropped before each push. Two files giving
            // 5 and 6 lines push 11, and the first 3 lines of the first file fall out.
            if (facts.lastErrors.size() == kLastErrors) facts.lastErrors.erase(facts.lastErrors.begin());
            facts.lastErrors.push_back(name + "：" + line);
        }
    }
    return facts;
}

AssistantFacts ProbeAssistant() {
    AssistantFacts facts;
    // folder may be empty. In that case programPresent is false, and everything past the Run and
    // settings facts stays at its defaults.
    facts.folder = AssistantFolder();
    facts.programPresent = !facts.folder.empty() && FileExists(facts.folder + "qanuVomd.exe");
    facts.runValue = RegistryText(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", kRunValueName);
    // The Run value and the settings file are looked at even when the program is missing, so a
    // leftover autostart entry still shows.
    facts.runTargetPresent = !facts.runValue.empty() && FileExists(RunProgram(facts.runValue));
    facts.settingsFile = SystemDriveRoot() + "Tarvesk\\Common\\qanuvomd.ini";
    facts.settingsPresent = FileExists(facts.settingsFile);
    if (!facts.programPresent) return facts;
    const std::string originFile = facts.folder + kConfigOriginFile;
    // A missing origin file gives ConfigOrigin an empty text.
    facts.origin = ConfigOrigin(FileExists(originFile) ? IniReadString(originFile, kConfigOriginSection, kConfigOriginKey)
                                                       : std::string());
    // This needs facts.origin, set just above, since the URL is built from it.
    AskConfigServer(facts);
    // Each of the two sibling programs is added only when found, so siblings holds zero, one or
    // two paths.
    for (const auto& [pid, exe] : {std::pair{kRimtalPid, kRimtalExe}, std::pair{kQanuPid, kQanuExe}}) {
        const std::string found = FindSibling(facts.folder, pid, exe);
        if (!found.empty()) facts.siblings.push_back(found);
    }
    return facts;
}

std::vector<std::pair<std::string, std::string>> CollectSupportFiles(const std::string& serviceFolder) {
    std::vector<std::pair<std::string, std::string>> files;
    // Only existing files become entries. A file that is too large or unreadable is still added,
    // with empty content.
    auto add = [&files](const std::string& name, const std::string& path) {
        if (FileExists(path)) files.emplace_back(name, ReadAnsiFile(path));
    };
    // Without a service folder, only the system-wide INI files and the assistant's file are
    // collected.
    if (!serviceFolder.empty()) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        int year = now.wYear;
        int month = now.wMonth;
        // months starts with this month's tail. The second tail is built from year and month after
        // they are passed to MonthsBefore with a count of 1.
        std::vector<std::string> months = {"_" + Month(year, month) + ".log"};
        MonthsBefore(year, month, 1);
        months.push_back("_" + Month(year, month) + ".log");
        for (const auto& [name, bytes] : LogFiles(serviceFolder + "log\\")) {
            for (const std::string& tail : months) {
                // The two tails differ while having the same length, so no name ends with both and
                // no log is added twice.
                if (EndsWith(name, tail)) add("log/" + name, serviceFolder + "log\\" + name);
            }
        }
        add("NeltoParam.ini", serviceFolder + "NeltoParam.ini");
        add("UserConfig.ini", serviceFolder + "UserConfig.ini");
    }
    add("Common/KvConfig.ini", KvConfigFileName());
    add("Common/RODUDCompany.ini", TDKDJInvoker::CompanyIniFile());
    add("Common/QVCompany.ini", TDKDJInvoker::QVCompanyIniFile());
    add("Common/qanuvomd.ini", SystemDriveRoot() + "Tarvesk\\Common\\qanuvomd.ini");
    const std::string assistant = AssistantFolder();
    // The assistant's origin file is added only when an assistant folder was found.
    if (!assistant.empty()) add("qanuVomd/qanuVomd.ini", assistant + kConfigOriginFile);
    return files;
}

}  // namespace nelto::check
