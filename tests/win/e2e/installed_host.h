#pragma once
// An installed tree as on a user's machine, in a scratch folder:
//   S\Httpd.exe, S\bundles\com.tarvesk.httpd.nelto.dll, S\Httpd.Nelto.exe (a stand-in worker)
// with the host running on a free loopback port, and a usage collector.

#include <memory>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/win/handles.h"
#include "tests/win/test_util.h"

namespace nelto::test {

struct HttpReply {
    unsigned long status = 0;
    std::string body;  // UTF-8
    Json json;         // body parsed, null when not JSON
};

// A WinHTTP request to 127.0.0.1:port; the reply is waited for up to receiveTimeoutMs.
HttpReply HttpPost(int port, const std::string& path, const std::string& body, const std::string& method = "POST",
                   unsigned receiveTimeoutMs = 120000);

int FreePort();

// A running program that is stopped through its named stop event.
class RunningProgram {
public:
    RunningProgram() = default;
    RunningProgram(const std::string& commandLine, const std::string& folder, const std::string& stopEvent);
    ~RunningProgram();
    RunningProgram(RunningProgram&&) = default;
    RunningProgram& operator=(RunningProgram&&) = default;
    // Sets the stop event and waits for the exit; returns the exit code.
    unsigned long Stop();

private:
    UniqueHandle process_;
    UniqueHandle stopEvent_;
};

// Which plug-in the host loads: the tests' build (a 50 ms pause after each run instead of a
// second) or the one we ship.
enum class PluginBuild { Test, Shipped };

class InstalledHost {
public:
    // workerExe: the program installed as S\Httpd.Nelto.exe ("" for none).
    explicit InstalledHost(const std::string& workerExe = "test_worker.exe", PluginBuild plugin = PluginBuild::Test);
    ~InstalledHost();

    const std::string& S() const { return folder_.path(); }
    int port() const { return port_; }
    // Starts (or restarts) the host, and the collector when withCollector. extraConfig: further
    // lines of the [system] section of KvConfig.ini (read by the plug-in when it loads).
    void Start(bool withCollector = true, const std::string& extraConfig = {});
    void StopHost();
    HttpReply Post(const std::string& action, const Json& body, unsigned receiveTimeoutMs = 120000);

    // Lines of S\test_worker.log (one per worker run), and the usage posts received so far.
    std::vector<std::string> WorkerRuns() const;
    // Waits until at least n worker runs have ended (deadline in ms).
    std::vector<std::string> WaitForWorkerRuns(std::size_t n, unsigned deadlineMs = 30000) const;
    std::vector<Json> UsagePosts() const;
    // Waits until at least n usage posts arrived (deadline in ms).
    std::vector<Json> WaitForUsagePosts(std::size_t n, unsigned deadlineMs = 10000) const;
    // Request folders left under S\Temp.
    std::vector<std::string> RequestFolders() const;

private:
    ScratchFolder folder_;
    int port_ = 0;
    int collectorPort_ = 0;
    RunningProgram host_;
    RunningProgram collector_;
    std::string savedConfig_;
    bool hadConfig_ = false;
    // The collector as the usage server while the host runs with it; none otherwise.
    std::unique_ptr<ScopedUsageServer> usageServer_;
};

// One call the stand-in client's interface library received: the export and its argument (null
// when the call broke the contract; the line then holds the violation).
struct LibraryCall {
    std::string name;
    Json argument;
    std::string line;
};
// The calls of the client's library so far, in order ("REZAInterface.calls.log").
std::vector<LibraryCall> LibraryCalls(const std::string& client);
// Only their export names.
std::vector<std::string> LibraryCallNames(const std::string& client);
// The lines of a CR LF text file's content.
std::vector<std::string> TextLines(const std::string& text);

// Sets [system] keys of KvConfig.ini for the lifetime of the object.
void WriteKvConfig(const std::string& content);

}  // namespace nelto::test
