// make bench, Windows part: roundtrip_ratio. The median of 20 HTTP getCompanyInfos on the demo
// client through the whole chain (stand-in host, plug-in, Httpd.Nelto.exe, the client library),
// minus the 1000 ms pause the plug-in makes after every run, divided by the median of 20 starts
// of an empty program waited for the way the plug-in waits for the worker (ShellExecuteAndWait).
// Both are measured here, one after the other, on the same machine. Also printed: the parts
// (roundtrip_ms, http_only_ms for a request that starts nothing, empty_start_ms).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/win/fs.h"
#include "plugin/worker_invocation.h"
#include "tests/win/e2e/installed_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;
constexpr double kPluginPauseMs = 1000.0;

template <typename Fn>
double MedianMs(Fn&& fn) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

}  // namespace

int main() {
    using namespace nelto;
    using namespace nelto::test;
    InstalledHost host("Httpd.Nelto.exe", PluginBuild::Shipped);
    ScratchFolder clients;
    const std::string client = clients / "KvPortal\\";
    InstallStandInClient(client);
    if (!FileExists(client + "DeZazevozor.exe")) {
        std::fprintf(stderr, "roundtrip_bench: the demo client could not be installed\n");
        return 1;
    }
    host.Start(false);
    const Json request{{"rezaPath", {{"path", client}, {"nsrsbh", "91330106MA2CF7KX3T"}}}};
    // The first request also pays for the host's and the library's first loads.
    if (host.Post("getCompanyInfos", request).json.value("code", "") != "00000000") {
        std::fprintf(stderr, "roundtrip_bench: getCompanyInfos did not succeed\n");
        return 1;
    }
    bool allAnswered = true;
    const double roundtrip = MedianMs([&] {
        allAnswered = host.Post("getCompanyInfos", request).json.value("code", "") == "00000000" && allAnswered;
    });

    // The HTTP and plug-in share alone: a request the plug-in answers without starting anything
    // (the client path with a folder that holds no client).
    const Json nothing{{"funcId", 20}, {"rezaPath", {{"path", clients / "none\\"}}}};
    const double httpOnly = MedianMs([&] {
        allAnswered = host.Post("callREZAFunc", nothing).json.value("code", "") == "99999998" && allAnswered;
    });

    const std::string empty = ProgramFolder() + "bench_empty.exe";
    bool allStarted = true;
    const double start = MedianMs([&] {
        UniqueHandle process;
        DWORD exitCode = 0;
        allStarted = ShellExecuteAndWait(empty, "", "", process, exitCode, 60000, SW_SHOW, 1) && exitCode == 0 &&
                     allStarted;
    });
    if (!allAnswered || !allStarted) {
        std::fprintf(stderr, "roundtrip_bench: a request or a start failed\n");
        return 1;
    }
    std::printf("roundtrip_ms: %.1f\n", roundtrip);
    std::printf("http_only_ms: %.1f\n", httpOnly);
    std::printf("empty_start_ms: %.1f\n", start);
    std::printf("roundtrip_ratio: %.2f\n", (roundtrip - kPluginPauseMs) / start);
    return 0;
}
