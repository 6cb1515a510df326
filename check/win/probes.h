#pragma once
// The Windows probes of the support check: each looks at one link of the chain and fills its
// facts (check/verdict_rules.h). None of them changes anything on the machine, but for the
// worker's trial run (in a scratch folder of its own, removed again) and --clean-temp.
//
// What loads the client's or the device's libraries runs in a child process: a copy of this
// program in a scratch folder under %TEMP%, started with "--probe-locate" or "--probe-client
// FOLDER". The worker's code it runs writes its log and its "UserConfig.ini" beside the running
// program, and a loaded library stays loaded until its process ends; in the scratch copy both go
// with the copy when the child has ended.
//
// Threading: the calling thread only.

#include <string>
#include <vector>

#include "check/verdict_rules.h"

namespace nelto::check {

// The service folder (with trailing backslash): this program's own folder when it holds the host,
// the worker or bundles\; else "HostDir" of HKLM\Software\Tarvesk\Nelto (the installer's); else
// "<system drive>Tarvesk\Httpd\" when it exists; else empty.
std::string FindServiceFolder();

HostFacts ProbeHost(const std::string& serviceFolder, int port);
ExchangeFacts ProbeExchange(const std::string& serviceFolder, bool cleanTemp);
WorkerFacts ProbeWorker(const std::string& serviceFolder);
LogFacts ProbeLogs(const std::string& serviceFolder);
AssistantFacts ProbeAssistant();

// The installations the worker's locating finds and the device, each installation probed in a
// child process of its own (serviceFolder: where the worker would search for the device from).
struct ClientProbe {
    std::vector<ClientFacts> clients;
    DeviceFacts device;
    std::string locateError;  // why the locating child gave no answer
};
ClientProbe ProbeClients(const std::string& serviceFolder);

// The child modes: write one JSON object to standard output; the exit code is 0.
int RunLocateProbe(const std::string& serviceFolder);
int RunClientProbe(const std::string& folder);

// The logs of the last two months and the INI files of the system, for the support file:
// (name, content in UTF-8) pairs.
std::vector<std::pair<std::string, std::string>> CollectSupportFiles(const std::string& serviceFolder);

// A scratch folder under %TEMP% ("NeltoCheck-<pid>-<n>\"), removed with all its content when the
// object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }  // empty when it could not be made

private:
    std::string path_;
};

// The output of a program run to its end (at most waitMs, then it is ended), standard output only.
struct ChildRun {
    bool started = false;
    bool ended = false;
    unsigned long exitCode = 0;
    unsigned long error = 0;  // GetLastError of a failed start
    std::string output;
    unsigned long milliseconds = 0;
};
ChildRun RunChild(const std::string& commandLine, const std::string& folder, unsigned long waitMs);

}  // namespace nelto::check
