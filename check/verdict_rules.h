#pragma once
// What the check found about each link of the chain (facts, filled by the Windows probes), and the
// rules that turn the facts into a finding with its verdict and advice. Portable: no windows.h.
// Paths and texts are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/report.h"

namespace nelto::check {

// The links, in the order of the report.
inline constexpr char kLinkHost[] = "本地服务与插件";
inline constexpr char kLinkExchange[] = "交换目录";
inline constexpr char kLinkWorker[] = "工作程序";
inline constexpr char kLinkClient[] = "个税申报软件";
inline constexpr char kLinkDatabase[] = "数据库配置与数据库";
inline constexpr char kLinkCompanies[] = "企业";
inline constexpr char kLinkDevice[] = "安全U盾";
inline constexpr char kLinkLogs[] = "日志";
inline constexpr char kLinkAssistant[] = "助手";

// The local host's usual port.
inline constexpr int kDefaultHostPort = 18960;

// A program file of ours or of the host.
struct FileFacts {
    std::string path;
    bool present = false;
    std::string version;  // file version "a.b.c.d", empty without a version resource
    int bits = 0;         // 32 or 64 from the executable's header, 0 when unreadable
};

// 32 or 64 from the start of an executable file (its DOS and PE headers), 0 when it is none.
int PeBits(std::string_view head);

// "32 位，版本 1.0.0.0" and the like.
std::string DescribeFile(const FileFacts& file);

enum class HostAnswer {
    Refused,   // nothing listens on the port (or the connection failed)
    Foreign,   // something answers that is not the host: no JSON envelope of the host
    NoRoute,   // the host answers, but not "nelto/rezaManager/"
    Routed,    // the route list names the plug-in's actions, or an action answered with a code
};

struct HostFacts {
    std::string serviceFolder;  // empty when none was found
    FileFacts host;             // Httpd.exe
    FileFacts plugin;           // bundles\com.tarvesk.httpd.nelto.dll
    FileFacts worker;           // Httpd.Nelto.exe beside the host
    std::string pluginElsewhere;  // a copy of the plug-in outside bundles\ (the service folder itself)
    int port = kDefaultHostPort;
    HostAnswer answer = HostAnswer::Refused;
    std::string answerDetail;  // the status or the reason, for the report
};
Finding JudgeHost(const HostFacts& facts);

struct ExchangeFacts {
    std::string serviceFolder;
    bool iniPresent = false;
    bool iniWritable = false;   // only meaningful when present
    bool folderWritable = false;  // a new NeltoParam.ini could be made (the service folder)
    bool tempPresent = false;
    bool tempWritable = false;
    int leftovers = 0;            // request folders under Temp\ ({GUID})
    std::uint64_t leftoverBytes = 0;
    int staleLeftovers = 0;       // of them, older than a day
    bool cleanRequested = false;  // --clean-temp
    int cleaned = 0;              // removed by --clean-temp
};
Finding JudgeExchange(const ExchangeFacts& facts);

struct WorkerFacts {
    bool present = false;
    bool started = false;
    std::string startError;  // why it did not start
    bool answered = false;   // it wrote its result
    bool ended = false;      // it ended by itself within the wait
    unsigned long milliseconds = 0;
    std::string messageCode;  // of its answer
};
Finding JudgeWorker(const WorkerFacts& facts);

// A library of the client as the worker loads it.
struct LibraryFacts {
    bool present = false;
    bool loaded = false;
    std::string loadError;                     // the system's error number when it did not load
    std::vector<std::string> missingExports;   // of the exports the worker calls
};

struct DatabaseFacts {
    std::string path;  // the local database the configuration names
    bool present = false;
};

struct CompanyFacts {
    std::string taxId;
    std::string name;
};

// One installation the worker's locating finds.
struct ClientFacts {
    std::string folder;
    std::vector<std::string> sources;  // "注册表", "企业文件 RODUDCompany.ini [KvPortalPath_GS]", "安全U盾"
    bool folderPresent = false;
    bool markPresent = false;          // AppComs\Main\RODUDAppComs.app
    std::string version;               // from the mark, empty when unreadable
    bool programPresent = false;       // DeZazevozor.exe
    LibraryFacts interfaceLibrary;     // AppModules\RODUD\REZAInterface.dll
    LibraryFacts databaseLibrary;      // DBManager.dll
    bool probed = false;               // the libraries were tried in a child process
    std::string probeError;            // why the child process gave no answer
    bool dbcPresent = false;
    bool dbcDeciphered = false;
    std::string dbcError;
    std::vector<DatabaseFacts> databases;
    bool companiesRead = false;
    std::vector<CompanyFacts> companies;
};

// "V3.0.027" → "第 3 代"; empty when the version names none.
std::string GenerationOf(const std::string& version);

Finding JudgeClients(const std::vector<ClientFacts>& clients);
Finding JudgeDatabases(const std::vector<ClientFacts>& clients);
Finding JudgeCompanies(const std::vector<ClientFacts>& clients);

struct DeviceFacts {
    std::string library;       // the device library the worker would load; empty when none
    bool libraryLoaded = false;
    bool inserted = false;
    std::string appPath;       // the client copy on the device's local place
};
Finding JudgeDevice(const DeviceFacts& facts);

struct LogFacts {
    std::string folder;
    std::vector<std::string> files;        // names with sizes, for the report
    std::vector<std::string> lastErrors;   // of this month's logs, newest last
    bool debugSwitch = false;
};
Finding JudgeLogs(const LogFacts& facts);

enum class ConfigServerAnswer { NotTried, Reached, CertificateInvalid, HttpError, Unreachable };

struct AssistantFacts {
    std::string folder;          // empty when not installed
    bool programPresent = false;
    std::string runValue;        // HKCU ...\Run "Qanu_vomd", empty when missing
    bool runTargetPresent = false;
    std::string settingsFile;    // <system drive>\Tarvesk\Common\qanuvomd.ini
    bool settingsPresent = false;
    std::string origin;          // the configuration server's origin
    ConfigServerAnswer server = ConfigServerAnswer::NotTried;
    std::string serverDetail;
    std::vector<std::string> siblings;  // rimtal.exe, qanu.exe found
};
Finding JudgeAssistant(const AssistantFacts& facts);

// ---- the request folders of the exchange ----

// A request folder's name: "{" 8-4-4-4-12 hexadecimal digits "}".
bool IsRequestFolderName(const std::string& name);
// May --clean-temp remove it: a request folder last written more than a day before now (FILETIME
// units, 100 ns). A run may last as long as its time-out, which a request sets freely but which is
// far below a day; folders of today's runs stay whatever their state.
bool IsStaleRequestFolder(const std::string& name, std::uint64_t lastWrite, std::uint64_t now);
inline constexpr std::uint64_t kFileTimeDay = 24ULL * 60 * 60 * 10000000ULL;

// ---- logs ----

// The lines of a log text (UTF-8) that carry one of the worker's or the plug-in's failure texts or
// an exception line, at most `limit` of them, the newest last.
std::vector<std::string> LastErrorLines(const std::string& logText, std::size_t limit);

// "12 KB" style sizes.
std::string SizeText(std::uint64_t bytes);

}  // namespace nelto::check
