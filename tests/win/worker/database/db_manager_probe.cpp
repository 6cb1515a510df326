// db_manager_probe.exe <entry> <client folder> <request file>
//
// Calls one entry of the database manager in a process of its own, as the worker does (one
// request per process, the client's library loaded once and unloaded at exit), and prints on
// standard output (UTF-8):
//   line 1: the result as compact JSON, "none" when no object came back, or "error\t<what>"
//   then:   the daemon log lines written during the call
// The log file is removed before the call, so only this call's lines are printed.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "worker/database/db_manager.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: db_manager_probe.exe <entry> <client folder> <request file>\n", stderr);
        return 64;
    }
    nelto::DaemonLogModuleInit();
    const std::string entry = nelto::Narrow(argv[1]);
    // Given without its trailing backslash, which would escape the closing quote.
    const std::string folder = nelto::IncludeTrailingBackslash(nelto::Narrow(argv[2]));
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto request = nelto::ParseJsonObject(text.str());
    if (!request) {
        std::fputs("request is not a JSON object\n", stderr);
        return 64;
    }
    const std::string logFile = nelto::DaemonLog().GetLogFileName();
    (void)nelto::DeleteFileUtf8(logFile);

    std::string line;
    try {
        std::optional<nelto::Json> result;
        if (entry == "GetCompanyList") {
            result = nelto::GetCompanyList(*request, folder);
        } else if (entry == "CheckCompanyRegistered") {
            result = nelto::CheckCompanyRegistered(*request, folder);
        } else if (entry == "GetLastMonthByFilledInSalary") {
            result = nelto::GetLastMonthByFilledInSalary(*request, folder);
        } else {
            std::fputs("unknown entry\n", stderr);
            return 64;
        }
        line = result ? nelto::ToCompactJson(*result) : "none";
    } catch (const std::exception& error) {
        line = std::string("error\t") + error.what();
    }
    std::ifstream log(nelto::Widen(logFile).c_str(), std::ios::binary);
    std::stringstream lines;
    lines << log.rdbuf();
    const std::string out = line + "\n" + nelto::FromAnsi(lines.str());
    _setmode(_fileno(stdout), _O_BINARY);  // the log's own CR LF as they are
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}
