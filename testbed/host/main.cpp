// Httpd.exe: the stand-in for the local HTTP host. Loads one plug-in library, serves its actions
// on http://127.0.0.1:<port>/ (nowhere else) and stops on Ctrl+C or when the event Local\NeltoHostStop-<port> is set.
//
//   Httpd.exe PLUGIN.dll [PORT] [--static FOLDER] [--static-at /PREFIX/ FOLDER]...
//
// PORT is 18960 when not given. With --static, the files of FOLDER are served at "/" as well
// (GET and HEAD; "/" gives index.html); --static-at serves another folder below /PREFIX/ (at most
// eight of them). The plug-in's actions keep their routes.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "testbed/host/action_host.h"
#include "testbed/host/host_objects.h"
#include "testbed/host/http_server.h"
#include "testbed/host/static_files.h"

namespace {

// The default port also names the stop event, since that name is built from whatever port is
// finally served.
constexpr std::uint16_t kDefaultPort = 18960;
// Connections served at once (a browser opens six per host); more wait in the listen backlog.
constexpr unsigned kMaxConnections = 32;
// Caps --static-at only; the "/" folder of --static is put in front after this check, so up to
// nine folders can be served.
constexpr std::size_t kMaxMounts = 8;

// Set by the console handler to start the shutdown; null until Run creates it, and the handler is
// registered only after that.
HANDLE gStopEvent = nullptr;
// Set by Run once the server and plug-in are down, so the console handler can hold back the
// process end until then.
HANDLE gDoneEvent = nullptr;

// Returning TRUE keeps the default handler from ending the process on Ctrl+C, so Run can stop in
// order; for close, logoff and shutdown the process ends on return anyway, hence the bounded wait
// of up to five seconds.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (gStopEvent) SetEvent(gStopEvent);
    // The process ends when this returns for these: give the shutdown its time first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (gDoneEvent) WaitForSingleObject(gDoneEvent, 5000);
    }
    return TRUE;
}

// Connection threads call this at the same time through the handler, so the static mutex keeps
// each line whole.
void Report(const std::string& text) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "Httpd: %s\n", nelto::ToAnsi(text).c_str());
    std::fflush(stderr);
}

// Digits only, with no sign or blanks; the running check stops "65536" at its last digit before
// any overflow, "0" is refused and "080" gives 80.
bool ParsePort(const wchar_t* text, std::uint16_t* port) {
    if (!text || !*text) return false;
    unsigned long value = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - L'0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// The loaded plug-in: its library, activator (one reference) and our bundle context.
struct Plugin {
    nelto::UniqueModule library;
    IBundleActivator* activator = nullptr;
    nelto::host::BundleContext* context = nullptr;
    bool started = false;

    // Runs on every early return of Run, so a half-loaded plug-in is still taken down.
    ~Plugin() { Unload(); }
    // stop only follows a start that succeeded; the activator and context are released before the
    // library is freed, since their code lives in it. Nulling each pointer lets Run call this and
    // the destructor call it again.
    void Unload() {
        if (activator && started) activator->stop(context);
        started = false;
        if (activator) activator->Release();
        activator = nullptr;
        if (context) context->Release();
        context = nullptr;
        library.reset();
    }
};

// Returns 2 on a usage error, 1 when loading or serving fails, 0 after a stop.
int Run(int argc, wchar_t** argv) {
    std::vector<const wchar_t*> positional;
    const wchar_t* staticFolder = nullptr;
    std::vector<std::pair<std::string, const wchar_t*>> mountFolders;  // prefix, folder
    bool usageError = false;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--static") == 0) {
            // A second --static, or --static as the last argument, is a usage error; parsing still
            // goes on so the message comes once at the end.
            usageError = usageError || staticFolder || i + 1 == argc;
            if (i + 1 < argc) staticFolder = argv[++i];
        } else if (std::wcscmp(argv[i], L"--static-at") == 0) {
            // --static-at needs both a prefix and a folder after it.
            if (i + 2 >= argc) {
                usageError = true;
                break;
            }
            const std::string prefix = nelto::Narrow(argv[i + 1]);
            const bool taken = std::any_of(mountFolders.begin(), mountFolders.end(),
                                           [&prefix](const auto& mount) { return mount.first == prefix; });
            // The prefix must pass IsMountPrefix, must not be "/", must not repeat an earlier one,
            // and may not exceed kMaxMounts.
            usageError = usageError || !nelto::host::IsMountPrefix(prefix) || prefix == "/" || taken ||
                         mountFolders.size() == kMaxMounts;
            mountFolders.emplace_back(prefix, argv[i + 2]);
            i += 2;
        } else {
            positional.push_back(argv[i]);
        }
    }
    // Exactly the plug-in and an optional port may remain.
    if (usageError || positional.empty() || positional.size() > 2) {
        std::fprintf(stderr, "usage: Httpd.exe PLUGIN.dll [PORT] [--static FOLDER] [--static-at /PREFIX/ FOLDER]...\n");
        return 2;
    }
    std::uint16_t port = kDefaultPort;
    if (positional.size() == 2 && !ParsePort(positional[1], &port)) {
        Report("not a port: " + nelto::Narrow(positional[1]));
        return 2;
    }
    // Every folder to serve, "/" first when given; a list that never grows after this, so the
    // mounts may point into it.
    std::vector<std::pair<std::string, nelto::host::StaticFiles>> folders;
    if (staticFolder) mountFolders.insert(mountFolders.begin(), {"/", staticFolder});
    for (const auto& [prefix, folder] : mountFolders) {
        std::string why;
        std::optional<nelto::host::StaticFiles> files = nelto::host::StaticFiles::Open(folder, &why);
        if (!files) {
            Report("cannot serve files: " + why);
            return 2;
        }
        folders.emplace_back(prefix, std::move(*files));
    }
    std::vector<nelto::host::StaticMount> mounts;
    // Each mount holds a pointer into folders, valid because folders is not resized afterwards.
    for (const auto& [prefix, files] : folders) mounts.push_back({prefix, &files});

    // One manual-reset event per port, so another process can stop the host on a given port by
    // setting it, and it stays set once set.
    const std::wstring eventName = L"Local\\NeltoHostStop-" + std::to_wstring(port);
    nelto::UniqueHandle stopEvent(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    nelto::UniqueHandle doneEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent || !doneEvent) {
        Report("cannot create the stop event, error " + std::to_string(GetLastError()));
        return 1;
    }
    gStopEvent = stopEvent.get();
    gDoneEvent = doneEvent.get();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    // An absolute path, so LOAD_WITH_ALTERED_SEARCH_PATH looks for the plug-in's own dependencies
    // beside it.
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD fullLength = GetFullPathNameW(positional[0], static_cast<DWORD>(std::size(full)), full, nullptr);
    // A result at or above the buffer size is the size needed, not a path.
    if (fullLength == 0 || fullLength >= std::size(full)) {
        Report("bad plug-in path " + nelto::Narrow(positional[0]));
        return 1;
    }

    Plugin plugin;
    plugin.library.reset(LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!plugin.library) {
        Report("cannot load " + nelto::Narrow(full) + ", error " + std::to_string(GetLastError()));
        return 1;
    }
    auto getActivator = reinterpret_cast<QvGetBundleActivatorFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin.library.get(), "QvGetBundleActivator")));
    auto getControllers = reinterpret_cast<QvGetActionControllersFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin.library.get(), "QvGetActionControllers")));
    if (!getActivator || !getControllers) {
        Report("the library does not export QvGetBundleActivator and QvGetActionControllers");
        return 1;
    }
    getActivator(&plugin.activator, nullptr);
    if (!plugin.activator) {
        Report("the plug-in gave no activator");
        return 1;
    }
    plugin.context = new nelto::host::BundleContext();
    // On failure started stays false, so Unload releases the activator and context without calling
    // stop.
    if (const HRESULT hr = plugin.activator->start(plugin.context); FAILED(hr)) {
        Report("the plug-in's start failed with " + std::to_string(static_cast<unsigned long>(hr)));
        return 1;
    }
    plugin.started = true;

    std::uint32_t count = 0;
    // The controller table is taken only after a successful start.
    const QvControllerInfo* controllers = getControllers(&count);
    const nelto::host::ActionHost host(port, controllers, count, mounts);

    nelto::http::Server server(
        [&host](const nelto::http::Request& request) {
            nelto::http::Response response = host.Handle(request);
            Report(request.method + " " + request.path + " -> " + std::to_string(response.status));
            return response;
        },
        [](int status, const std::string& why) {
            Report("refused with " + std::to_string(status) + ": " + why);
            return nelto::host::HostError(status, why);
        });
    std::string error;
    if (!server.Start(port, kMaxConnections, &error)) {
        Report("cannot serve port " + std::to_string(port) + ": " + error);
        return 1;
    }
    // Start may succeed yet leave a notice in error; it is reported, not treated as a failure.
    if (!error.empty()) Report(error);
    std::string urls;
    for (const std::string& url : server.Urls()) urls += " " + url;
    Report("serving " + std::to_string(host.ActionCount()) + " actions on" + urls);
    for (const auto& [prefix, files] : folders) {
        Report("serving the files of " + nelto::Narrow(files.Folder()) + " at " + prefix);
    }
    // Flushed at once so a process reading this output sees the port is served without waiting for
    // exit.
    std::printf("listening on %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);

    WaitForSingleObject(stopEvent.get(), INFINITE);
    // The server stops before Unload so no request reaches the plug-in after it is stopped and
    // freed; doneEvent is set last, releasing the console handler.
    server.Stop();
    plugin.Unload();
    Report("stopped");
    SetEvent(doneEvent.get());
    return 0;
}

}  // namespace

// An exception escaping Run is reported and leaves the exit code at 1.
int wmain(int argc, wchar_t** argv) {
    int code = 1;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        Report(std::string("failed: ") + e.what());
    }
    std::fflush(stdout);
    return code;
}
