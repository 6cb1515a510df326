// collector.exe: the stand-in for the usage collection server. Every POST body received at
// /hawk/grab/tarveskcommon.htm is appended to the output file as one line (raw bytes and "\n"),
// written through at once, and answered 200 "ok". Stops on Ctrl+C or when the event
// Local\NeltoCollectorStop-<port> is set.
//
//   collector.exe PORT OUTPUT-FILE [--slow MS]   (--slow: wait MS after recording, then answer)

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "testbed/host/http_server.h"

namespace {

// Passed to the server's Start as its connection limit.
constexpr unsigned kMaxConnections = 8;
constexpr const char* kPath = "/hawk/grab/tarveskcommon.htm";

// Read by the console handler, which runs on its own thread; it is set only once the event exists.
HANDLE gStopEvent = nullptr;

// Returning TRUE keeps the default handler from ending the process, so Run can wake, stop the
// server and return 0.
BOOL WINAPI OnConsoleEvent(DWORD) {
    if (gStopEvent) SetEvent(gStopEvent);
    return TRUE;
}

void Report(const std::string& text) {
    std::fprintf(stderr, "collector: %s\n", nelto::ToAnsi(text).c_str());
    std::fflush(stderr);
}

// Rejects empty text, any non-digit and any value above max. Checking after each digit keeps the
// value far from overflow: "70000" with max 65535 fails at the fifth digit.
bool ParseNumber(const wchar_t* text, unsigned long max, unsigned long* out) {
    if (!text || !*text) return false;
    unsigned long value = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - L'0');
        if (value > max) return false;
    }
    *out = value;
    return true;
}

// The output file, appended to by one request at a time.
class Recorder {
public:
    bool Open(const std::wstring& path) {
        // OPEN_ALWAYS creates a missing file and keeps an existing one. FILE_APPEND_DATA puts each
        // write at the end, and the sharing flags let other processes read or delete the file
        // meanwhile.
        file_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(file_);
    }
    bool Append(const std::string& body) {
        // The line is built before taking the lock, so only the write and flush are serialized,
        // which keeps the lines of concurrent handler calls whole.
        const std::string line = body + "\n";
        std::lock_guard<std::mutex> guard(lock_);
        DWORD written = 0;
        // A short write counts as failure, and the client then gets 500.
        const bool ok = WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                        written == line.size();
        // Flushing each line puts it on disk before the answer, so a reader sees every
        // acknowledged body.
        FlushFileBuffers(file_.get());
        return ok;
    }

private:
    std::mutex lock_;
    nelto::UniqueFile file_;
};

int Run(int argc, wchar_t** argv) {
    unsigned long port = 0;
    unsigned long slowMs = 0;
    // Only two forms pass: PORT OUTPUT-FILE, or those followed by --slow MS with MS up to 600000.
    bool usage = argc != 3 && argc != 5;
    if (!usage) usage = !ParseNumber(argv[1], 65535, &port) || port == 0;
    if (!usage && argc == 5) {
        usage = std::wcscmp(argv[3], L"--slow") != 0 || !ParseNumber(argv[4], 600000, &slowMs);
    }
    if (usage) {
        std::fprintf(stderr, "usage: collector.exe PORT OUTPUT-FILE [--slow MS]\n");
        return 2;
    }

    // The name carries the port, so collectors on different ports each get their own event.
    const std::wstring eventName = L"Local\\NeltoCollectorStop-" + std::to_wstring(port);
    // The event is manual-reset and starts unset. If another process already created this name,
    // the existing event is opened.
    nelto::UniqueHandle stopEvent(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    if (!stopEvent) {
        Report("cannot create the stop event, error " + std::to_string(GetLastError()));
        return 1;
    }
    gStopEvent = stopEvent.get();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    Recorder recorder;
    if (!recorder.Open(argv[2])) {
        Report("cannot open " + nelto::Narrow(argv[2]) + ", error " + std::to_string(GetLastError()));
        return 1;
    }

    nelto::http::Server server([&](const nelto::http::Request& request) {
        // The path is checked before the method, so a GET to another path answers 404, not 405.
        if (request.path != kPath) return nelto::http::Response{404, "text/plain; charset=utf-8", "not found"};
        if (request.method != "POST") return nelto::http::Response{405, "text/plain; charset=utf-8", "POST only"};
        if (!recorder.Append(request.body)) {
            return nelto::http::Response{500, "text/plain; charset=utf-8", "cannot record"};
        }
        // The delay comes after recording, so the body is already on disk while the client waits.
        if (slowMs > 0) Sleep(slowMs);
        return nelto::http::Response{200, "text/plain; charset=utf-8", "ok"};
    });
    std::string error;
    if (!server.Start(static_cast<std::uint16_t>(port), kMaxConnections, &error)) {
        Report("cannot serve port " + std::to_string(port) + ": " + error);
        return 1;
    }
    // Start can succeed and still leave a message in error, which is only reported.
    if (!error.empty()) Report(error);
    std::printf("listening on %lu\n", port);
    std::fflush(stdout);

    // Blocks until Ctrl+C arrives or another process sets the named event.
    WaitForSingleObject(stopEvent.get(), INFINITE);
    server.Stop();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int code = 1;
    // Any exception is reported and leaves the exit code at 1.
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        Report(std::string("failed: ") + e.what());
    }
    std::fflush(stdout);
    return code;
}
