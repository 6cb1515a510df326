// make bench, Windows part: employee lists at real sizes, end to end over HTTP through the stand-in
// host, the plug-in, Httpd.Nelto.exe and the stand-in client, on a company of the installer's
// generated employees (testbed/client/generated_employees.h). For N = 1 000, 10 000, 100 000:
//   persons_get_ms_per_employee_N     getPersonInfos on a company of N employees
//   persons_save_ms_per_employee_N    savePersonInfos on it: the snapshot of its N employees
//   persons_update_ms_per_employee_N  updatePersonInfos of N employees the client does not know yet
//   sync_ms_per_employee_N            syncSalaryData of N employees, 1 % of them new to the client
//                                     (which holds the other 99 % with last month's salaries), for
//                                     last month
// each the median of (time - the same request with no employee on a company without employees) / N, so
// that a flat cost per employee shows as equal figures. Each request that changes the client runs
// on a client installed anew.
// Of the sync at 100 000 also (sync_text_work_ms_100000: the part of the share the protocol's texts
// alone take, see SyncTextWorkMs, and sync_text_work_ratio_100000 that divided by
// sync_parse_write_ms_100000):
//   worker_peak_mb_100000           the worker's peak working set
//   sync_worker_share_ms_100000     the worker process's time less the time the client library
//                                   spent (its REZAInterface.times.log)
//   sync_parse_write_ms_100000      one parse of the request text plus one write of the response
//                                   text, with the worker's own JSON functions, in this process
//   sync_worker_share_ratio_100000  the share divided by that
// and sync_worker_share_fixed_ms, the worker's share of a sync without employees (its start, the
// client's location and login), part of the share at 100 000 as well.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "common/win/bstr.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "testbed/client/generated_employees.h"
#include "tests/win/e2e/installed_host.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/invoker/salary_lists.h"

namespace {

using Clock = std::chrono::steady_clock;
using nelto::Json;
using nelto::test::HttpReply;

constexpr char kId[] = "91330106MA2CF7KX3T";
constexpr unsigned kReplyWaitMs = 330000;  // beyond the worker's own watchdog

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string PreviousMonth() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return nelto::PreviousMonthText(t.wYear, t.wMonth);
}

// Employees from..to-1 as a request lists them.
Json Employees(int from, int to, bool withIncome) {
    Json list = Json::array();
    for (int i = from; i < to; ++i) {
        Json e = {{"identificationType", "201"},
                  {"identificationNo", nelto::stub::GeneratedEmployeeNumber(i)},
                  {"name", nelto::stub::GeneratedEmployeeName(i)}};
        if (withIncome) e["sre"] = nelto::stub::GeneratedSalary(i) + 100;
        list.push_back(std::move(e));
    }
    return list;
}

// The worker run of one request, watched from outside: its wall time and peak working set.
class WorkerWatch {
public:
    WorkerWatch() : thread_([this] { Watch(); }) {}
    ~WorkerWatch() { Finish(); }
    void Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double WallMs() const { return wallMs_; }
    double PeakMb() const { return static_cast<double>(peakBytes_) / (1024.0 * 1024.0); }

private:
    static DWORD FindWorker() {
        nelto::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            if (_wcsicmp(entry.szExeFile, L"Httpd.Nelto.exe") == 0) return entry.th32ProcessID;
        }
        return 0;
    }
    void Watch() {
        nelto::UniqueHandle process;
        while (!done_ && !process) {
            if (const DWORD pid = FindWorker()) {
                process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid));
            }
            if (!process) Sleep(5);
        }
        if (!process) return;
        while (true) {
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof counters;
            if (GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) {
                peakBytes_ = std::max<std::uint64_t>(peakBytes_, counters.PeakWorkingSetSize);
            }
            if (WaitForSingleObject(process.get(), 20) != WAIT_TIMEOUT) break;
        }
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
            auto ticks = [](const FILETIME& t) {
                return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
            };
            wallMs_ = static_cast<double>(ticks(exited) - ticks(created)) / 10000.0;
        }
    }

    std::atomic<bool> done_{false};
    double wallMs_ = 0;
    std::uint64_t peakBytes_ = 0;
    std::thread thread_;
};

struct Run {
    double ms = 0;         // the request over HTTP
    double workerMs = 0;   // the worker process, start to end
    double libraryMs = 0;  // inside the client library
    double peakMb = 0;
    HttpReply reply;
};

class Bench {
public:
    Bench() { host_.Start(false); }

    // A client whose company has employees 0..employees-1, each with last month's salary.
    std::string Install(const std::string& name, int employees) {
        const std::string client = clients_ / (name + "\\");
        const Json scenario = {{"companies",
                                {{{"nsrsbh", kId},
                                  {"kjywrmc", "杭州云帆科技有限公司"},
                                  {"djxh", "10113301000049871234"},
                                  {"generatedEmployees", employees}}}}};
        const auto start = Clock::now();
        nelto::test::InstallStandInClient(client, scenario.dump());
        if (employees >= 100000) {
            std::fprintf(stderr, "employees_bench: %d employees installed in %.1f s\n", employees, MsSince(start) / 1000);
        }
        return client;
    }

    Run Post(const std::string& action, const std::string& client, Json body) {
        body["rezaPath"] = Json{{"path", client}, {"nsrsbh", kId}};
        body["nsrsbh"] = kId;
        const std::string times = client + "AppModules\\RODUD\\REZAInterface.times.log";
        DeleteFileW(nelto::Widen(times).c_str());
        Run run;
        WorkerWatch watch;
        const auto start = Clock::now();
        run.reply = host_.Post(action, body, kReplyWaitMs);
        run.ms = MsSince(start);
        watch.Finish();
        run.workerMs = watch.WallMs();
        run.peakMb = watch.PeakMb();
        for (const std::string& line : nelto::test::TextLines(nelto::test::ReadBytes(times))) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) run.libraryMs += std::atof(line.c_str() + tab + 1);
        }
        if (nelto::JsonText(run.reply.json, "code") != "00000000") {
            std::fprintf(stderr, "employees_bench: %s failed: %.300s\n", action.c_str(), run.reply.body.c_str());
            std::exit(1);
        }
        return run;
    }

private:
    nelto::test::ScopedLocatingState state_;
    nelto::test::InstalledHost host_{"Httpd.Nelto.exe", nelto::test::PluginBuild::Shipped};
    nelto::test::ScratchFolder clients_;
};

// The sync of employees 0..total-1 for last month.
Json SyncBody(int total) {
    return Json{{"employeeList", Employees(0, total, true)}, {"sdyf", PreviousMonth()}};
}

// The text work the sync of a request demands of the worker whatever it does besides, with the
// worker's own functions, in this process, in the order the worker does it: the request file read
// (from the ANSI code page) and parsed; the request sent to the library five times, as the sync
// sends it (initREZARunEnvironment, companyLogin, getPersonInfos, getPersonInfos of the departed,
// addGZXJInfos); the client's answer of its employees received and read; the split; the add and
// update lists sent; the response written (to the ANSI code page); and every value built on the
// way freed again. Each text that crosses to the library goes through UTF-16, as the library's
// BSTRs demand.
double SyncTextWorkMs(const std::string& requestText, const std::string& clientAnswerText, const Json& response) {
    const std::string requestFile = nelto::ToAnsi(requestText);
    const nelto::UniqueBstr answerText(nelto::AllocBstrUtf8(clientAnswerText));
    const auto start = Clock::now();
    auto send = [](const Json& value) {
        const nelto::UniqueBstr text(nelto::AllocBstrUtf8(nelto::ToCompactJson(value)));
        return text ? SysStringLen(text.get()) : 0u;
    };
    std::size_t sent = 0;
    std::size_t written = 0;
    {
        std::optional<Json> request = nelto::ParseJsonObject(nelto::FromAnsi(requestFile));
        if (!request) return -1;
        sent += send(*request) + send(*request) + send(*request);
        const std::optional<Json> answer = nelto::ParseJsonObject(nelto::BstrToUtf8(answerText.get()));
        if (!answer) return -1;
        Json add, update, clientOnly;
        (void)nelto::SplitEmployees(*request, *answer, add, update, clientOnly);
        (*request)["employStatus"] = "2";
        sent += send(*request);
        (*request)["employStatus"] = "";
        update["skipVerify"] = true;
        sent += send(add) + send(update) + send(*request);
        written = nelto::ToAnsi(nelto::ToCompactJson(response) + "\r\n").size();
    }
    return sent > 0 && written > 0 ? MsSince(start) : -1;
}

void Print(const char* name, int n, double value) {
    std::printf("%s_%d: %.4f\n", name, n, value);
    std::fflush(stdout);
}

}  // namespace

// An argument measures that one size only (employees_bench.exe 10000).
int main(int argc, char** argv) {
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    Bench bench;
    std::vector<int> sizes;
    for (const int n : {1000, 10000, 100000}) {
        if (only == 0 || n == only) sizes.push_back(n);
    }
    // Each run measures the request without employees on the company without any right before the
    // request on N, and the figure takes the median of the differences: the machine's drift (other
    // programs, the worker's start) falls on both alike.
    auto runsFor = [](int n) { return n >= 100000 ? 1 : n >= 10000 ? 5 : 9; };
    const std::string empty = bench.Install("empty", 0);
    std::vector<double> fixedGet, fixedSync, fixedShare;

    for (const int n : sizes) {
        const int runs = runsFor(n);
        const std::string company = bench.Install("n" + std::to_string(n), n);
        std::vector<double> get, save, update, sync;
        Run last;
        Json lastBody;
        std::string lastClient;
        for (int r = 0; r < runs; ++r) {
            const double getFixed = bench.Post("getPersonInfos", empty, Json::object()).ms;
            const Run got = bench.Post("getPersonInfos", company, Json::object());
            const Json* list = nelto::JsonFind(got.reply.json, "data.employeeList");
            if (!list || list->size() != static_cast<std::size_t>(n)) {
                std::fprintf(stderr, "employees_bench: getPersonInfos did not give the %d employees\n", n);
                return 1;
            }
            get.push_back(got.ms - getFixed);
            fixedGet.push_back(getFixed);
            const double saveFixed = bench.Post("savePersonInfos", empty, Json::object()).ms;
            save.push_back(bench.Post("savePersonInfos", company, Json::object()).ms - saveFixed);

            const std::string tag = std::to_string(n) + "_" + std::to_string(r);
            const std::string newcomers = bench.Install("u" + tag, 0);
            const double updateFixed = bench.Post("updatePersonInfos", empty, Json{{"employeeList", Json::array()}}).ms;
            update.push_back(
                bench.Post("updatePersonInfos", newcomers, Json{{"employeeList", Employees(0, n, false)}}).ms -
                updateFixed);

            const std::string payroll = bench.Install("s" + tag, n - n / 100);
            const Run syncEmpty = bench.Post("syncSalaryData", empty, SyncBody(0));
            const double syncFixed = syncEmpty.ms;
            fixedShare.push_back(syncEmpty.workerMs - syncEmpty.libraryMs);
            lastBody = SyncBody(n);
            last = bench.Post("syncSalaryData", payroll, lastBody);
            lastClient = payroll;
            sync.push_back(last.ms - syncFixed);
            fixedSync.push_back(syncFixed);
            std::fprintf(stderr, "employees_bench: sync of %d: %.0f ms, worker %.0f ms, library %.0f ms\n", n, last.ms,
                         last.workerMs, last.libraryMs);
        }
        Print("persons_get_ms_per_employee", n, Median(get) / n);
        Print("persons_save_ms_per_employee", n, Median(save) / n);
        Print("persons_update_ms_per_employee", n, Median(update) / n);
        Print("sync_ms_per_employee", n, Median(sync) / n);
        if (n == 100000) {
            std::printf("worker_peak_mb_100000: %.1f\n", last.peakMb);
            // The texts the worker read and wrote: the request as the plug-in hands it on, the
            // response with the answer's data.
            lastBody["rezaPath"] = Json{{"path", lastClient}, {"nsrsbh", kId}};
            lastBody["nsrsbh"] = kId;
            const std::string requestText = nelto::ToCompactJson(lastBody);
            const Json response = {{"messageCode", "00000000"}, {"data", last.reply.json["data"]}};
            const auto start = Clock::now();
            const auto parsed = nelto::ParseJsonObject(requestText);
            const std::string responseText = nelto::ToCompactJson(response);
            const double parseWrite = MsSince(start);
            if (!parsed || responseText.empty()) return 1;
            const double share = last.workerMs - last.libraryMs;
            std::printf("sync_library_ms_100000: %.1f\n", last.libraryMs);
            std::printf("sync_worker_ms_100000: %.1f\n", last.workerMs);
            std::printf("sync_worker_share_ms_100000: %.1f\n", share);
            std::printf("sync_parse_write_ms_100000: %.1f\n", parseWrite);
            std::printf("sync_worker_share_ratio_100000: %.2f\n", share / parseWrite);
            // What of the share the protocol's texts alone take (the client's answer as the library
            // gives it: the employees it holds, with the characters themselves).
            Json held = Json::array();
            for (const Json& e : Employees(0, n - n / 100, false)) {
                Json employee = e;
                employee["employStatus"] = "1";
                employee["hired"] = "1";
                held.push_back(std::move(employee));
            }
            const std::string clientAnswer =
                Json{{"success", true}, {"data", {{"employeeList", held}}}}.dump(-1, ' ', false, Json::error_handler_t::replace);
            const double textWork = SyncTextWorkMs(requestText, clientAnswer, response);
            std::printf("sync_text_work_ms_100000: %.1f\n", textWork);
            // What the share could be at best, in the unit of the goal.
            std::printf("sync_text_work_ratio_100000: %.2f\n", textWork / parseWrite);
        }
    }
    std::printf("persons_fixed_ms: %.1f\n", Median(fixedGet));
    std::printf("sync_fixed_ms: %.1f\n", Median(fixedSync));
    // The worker's share of a sync without employees: its start, the client's location and login.
    std::printf("sync_worker_share_fixed_ms: %.1f\n", Median(fixedShare));
    return 0;
}
