/*
 * Maps a service number to one invoker operation and runs it once. DispatchService finds the table
 * entry, and its factory builds a service object. RunService reads the request file name through
 * ReadInParam and starts the watchdog thread. DoREZAEvent then joins and parses the request, calls
 * the operation and writes the answer back. The object and the watchdog share a stop event:
 * destroying the object sets it, and a service still running after the interval ends the process
 * with -1.
 */
#include "worker/frame/services.h"

#include <shellapi.h>

#include <exception>
#include <new>

#include "common/ascii.h"
#include "common/daemon_log.h"
#include "common/exchange.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "worker/cipher/file_cipher.h"
#include "worker/invoker/invoker.h"

namespace nelto {
namespace {

using Operation = bool (*)(Json&, Json&);

// Each instantiation binds a log name and an invoker function at compile time, so no subclass is
// written by hand per service. Name must point at a static array such as kLogin.
template <const char* Name, Operation Op>
class TNeltoService final : public TNeltoFuncBase {
public:
    const char* ClassName() const override { return Name; }

protected:
    bool Invoke(Json& request, Json& result) override { return Op(request, result); }
};

// Class names as the log shows them.
constexpr char kLogin[] = "TNeltoLogin";
constexpr char kGetDeclareStateInfo[] = "TNeltoGetDeclareStateInfo";
constexpr char kGetPersonInfos[] = "TNeltoGetPersonInfos";
constexpr char kCheckPersonInfos[] = "TNeltoCheckPersonInfos";
constexpr char kSavePersonInfos[] = "TNeltoSavePersonInfos";
constexpr char kSyncSalaryData[] = "TNeltoSyncSalaryData";
constexpr char kStartSoft[] = "TNeltoStartSoft";
constexpr char kGetKJSDSBGBInfos[] = "TNeltoGetKJSDSBGBInfos";
constexpr char kExistCompany[] = "TNeltoExistCompany";
constexpr char kGetCompanyInfos[] = "TNeltoGetCompanyInfos";
constexpr char kGetAreaCode[] = "TNeltoGetAreaCode";
constexpr char kUpdatePersonInfos[] = "TNeltoUpdatePersonInfos";
constexpr char kGetREZAPath[] = "TNeltoGetREZAPath";
constexpr char kGetAllCompanyInfos[] = "TNeltoGetAllCompanyInfos";
constexpr char kGetLastMonthByFilledInSalary[] = "TNeltoGetLastMonthByFilledInSalary";
constexpr char kGetREZAVer[] = "TNeltoGetREZAVer";
constexpr char kGetSDXMInfos[] = "TNeltoGetSDXMInfos";
constexpr char kAddGZXJInfos[] = "TNeltoAddGZXJInfos";

// The table holds factories rather than objects, so a service is built only when its number is
// dispatched, and a fresh instance each time.
template <const char* Name, Operation Op>
std::unique_ptr<TNeltoFuncBase> Make() {
    return std::make_unique<TNeltoService<Name, Op>>();
}

struct ServiceEntry {
    int number;
    std::unique_ptr<TNeltoFuncBase> (*create)();
};

// Numbers run from 0 to 17 without gaps or repeats. Any other number finds no entry, and
// DispatchService only logs it.
const ServiceEntry ServiceTable[] = {
    {0, &Make<kLogin, &TDKDJInvoker::loginREZA>},
    {1, &Make<kGetDeclareStateInfo, &TDKDJInvoker::getDeclareStateInfo>},
    {2, &Make<kGetPersonInfos, &TDKDJInvoker::getPersonInfos>},
    {3, &Make<kCheckPersonInfos, &TDKDJInvoker::checkPersonInfos>},
    {4, &Make<kSavePersonInfos, &TDKDJInvoker::savePersonInfos>},
    {5, &Make<kSyncSalaryData, &TDKDJInvoker::syncSalaryData>},
    {6, &Make<kStartSoft, &TDKDJInvoker::startRezaSoft>},
    {7, &Make<kGetKJSDSBGBInfos, &TDKDJInvoker::getKJSDSBGBInfos>},
    {8, &Make<kExistCompany, &TDKDJInvoker::existCompany>},
    {9, &Make<kGetCompanyInfos, &TDKDJInvoker::getCompanyInfos>},
    {10, &Make<kGetAreaCode, &TDKDJInvoker::getAreaCode>},
    {11, &Make<kUpdatePersonInfos, &TDKDJInvoker::updatePersonInfos>},
    {12, &Make<kGetREZAPath, &TDKDJInvoker::getREZAPath>},
    {13, &Make<kGetAllCompanyInfos, &TDKDJInvoker::getAllCompanyInfos>},
    {14, &Make<kGetLastMonthByFilledInSalary, &TDKDJInvoker::getLastMonthByFilledInSalary>},
    {15, &Make<kGetREZAVer, &TDKDJInvoker::getREZAVer>},
    {16, &Make<kGetSDXMInfos, &TDKDJInvoker::getSDXMInfos>},
    {17, &Make<kAddGZXJInfos, &TDKDJInvoker::addGZXJInfos>},
};

void Log(const std::string& line) { DaemonLog().writeDebugLog(line); }

// The request file's lines (ANSI text) joined without their ends: each LF goes, and a CR before
// an LF or at the end. Read in one piece, converted only when it is not ASCII, then one pass over
// the text in place; raises when the file cannot be read.
std::string LoadJoinedLines(const std::string& path) {
    std::string text;
    if (!LoadFileToString(path, text)) {
        throw std::runtime_error((FileExists(path) ? "cannot read " : "cannot open ") + path);
    }
    if (!IsAscii(text)) text = FromAnsi(text);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Example: "a\r\nb\r" becomes "ab", while "a\rb" keeps its lone CR, since a CR is dropped
        // only before an LF or at the end of the text.
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) continue;
        text[kept++] = c;
    }
    text.resize(kept);
    return text;
}

}  // namespace

const std::string& ServiceSection() {
    // Computed once per process on the first call. It is empty when the program got no argument,
    // which ServiceNumber turns into 999.
    static const std::string section = [] {
        int count = 0;
        LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
        std::string first = args && count > 1 ? Narrow(args[1]) : std::string();
        if (args) LocalFree(args);
        return first;
    }();
    return section;
}

std::string WorkerServicePath() { return ProgramFolder(); }

namespace {
DWORD gWatchdogInterval = 300000;
}  // namespace

DWORD WatchdogInterval() { return gWatchdogInterval; }

void SetWatchdogInterval(DWORD milliseconds) {
    // Zero is ignored and keeps the five-minute default; the test build's _wtol yields zero for
    // text that is not a number.
    if (milliseconds > 0) gWatchdogInterval = milliseconds;
}

void TerminateSelf() {
    HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
    // Falls back to the pseudo-handle when OpenProcess fails. ExitProcess is reached only if
    // TerminateProcess returned, and it gives the same code.
    TerminateProcess(self ? self : GetCurrentProcess(), static_cast<UINT>(-1));
    ExitProcess(static_cast<UINT>(-1));
}

TNeltoFuncBase::TNeltoFuncBase() = default;

namespace {
struct WatchdogStart {
    HANDLE stop;
    DWORD interval;
};
}  // namespace

TNeltoFuncBase::~TNeltoFuncBase() {
    if (WatchdogTimer) {
        SetEvent(watchdogStop_.get());
        // Setting the stop event wakes the watchdog before its timeout, so it returns without
        // ending the process. Waiting for the thread keeps watchdogStop_ open until the thread no
        // longer uses its copy of the handle.
        WaitForSingleObject(WatchdogTimer.get(), INFINITE);
    }
}

bool TNeltoFuncBase::EnableWatchdog() {
    if (WatchdogTimer) return true;
    // Manual-reset and initially clear, so the destructor's one SetEvent stays signalled for the
    // thread's single wait.
    watchdogStop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watchdogStop_) return false;
    // The thread owns and deletes this block. It is freed here only when CreateThread fails, so it
    // is deleted exactly once.
    auto* start = new (std::nothrow) WatchdogStart{watchdogStop_.get(), WatchdogInterval()};
    if (!start) return false;
    // A small stack: the thread only waits.
    WatchdogTimer.reset(CreateThread(nullptr, 64 * 1024, &OnWatchdogTimer, start, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr));
    if (!WatchdogTimer) delete start;
    return static_cast<bool>(WatchdogTimer);
}

DWORD WINAPI TNeltoFuncBase::OnWatchdogTimer(void* param) {
    // Copied before the delete so the wait reads no freed memory. A timeout means the service
    // outlived the interval.
    const WatchdogStart start = *static_cast<WatchdogStart*>(param);
    delete static_cast<WatchdogStart*>(param);
    if (WaitForSingleObject(start.stop, start.interval) == WAIT_TIMEOUT) TerminateSelf();
    return 0;
}

bool TNeltoFuncBase::WriteResponse(const Json& result) {
    return nelto::WriteResponse(WorkerServicePath(), ServiceSection(), RequestFile, result);
}

int TNeltoFuncBase::DoREZAEvent() {
    int result = -1;
    const std::string name = ClassName();
    Log("LogEnter[" + name + ".DoREZAEvent]");
    // The destructor logs the leave line on every exit. That includes the exception
    // LoadJoinedLines raises outside the try, which reaches DispatchService's handler instead of
    // this catch.
    struct Leave {
        std::string name;
        ~Leave() { Log("LogLeave[" + name + ".DoREZAEvent]"); }
    } leave{name};
    const std::string text = LoadJoinedLines(RequestFile);
    try {
        std::optional<Json> request = ParseJsonObject(text);
        if (!request) throw std::runtime_error("request is not a JSON object");
        Json answer;
        // The operation's verdict is kept aside: the answer object is written whether or not it
        // reports success.
        const bool succeeded = Invoke(*request, answer);
        if (!answer.is_object()) throw std::runtime_error("no result object");
        // A result the plug-in cannot see is no success, whatever the invoker said.
        if (!WriteResponse(answer)) throw std::runtime_error("the result could not be written beside " + RequestFile);
        // Returning 0 takes all three: a request that parses as an object, a written answer object
        // and a true verdict. Every exception leaves -1.
        if (succeeded) result = 0;
    } catch (const std::exception& e) {
        Log("[" + name + ".DoREZAEvent]:运行过程出现异常");
        Log(std::string("  ") + e.what());
    }
    return result;
}

void RunService(TNeltoFuncBase& service) {
    service.RequestFile = ReadInParam(WorkerServicePath(), ServiceSection());
    // Without a request file nothing runs and no watchdog starts.
    if (service.RequestFile.empty() || !FileExists(service.RequestFile)) return;
    if (!service.EnableWatchdog()) {
        // Without it a service blocked in the client's library would never end.
        Log(std::string("[") + service.ClassName() + ".RunService]:watchdog not started, error " +
            std::to_string(GetLastError()));
        return;
    }
    service.DoREZAEvent();
}

void DispatchService(int number) {
    bool found = false;
    // The loop does not stop at a match; with unique numbers at most one entry runs.
    for (const ServiceEntry& entry : ServiceTable) {
        if (entry.number != number) continue;
        found = true;
        DaemonLog().writeLogFmt("执行相关的代扣代缴服务:[sid:%d]", number);
        // The service lives to the end of this iteration, so its destructor stops the watchdog
        // only after RunService returns or throws.
        std::unique_ptr<TNeltoFuncBase> service = entry.create();
        try {
            RunService(*service);
        } catch (const std::exception& e) {
            DaemonLog().writeLogFmt("执行相关的代扣代缴服务[sid:%d] className:%s,出现异常err:%s,请检查", number,
                                    service->ClassName(), e.what());
            return;
        }
    }
    if (!found) DaemonLog().writeLogFmt("未找到代扣代缴服务[sid:%d],请检查", number);
}

}  // namespace nelto
