// Stand-in for the withholding client's interface library "AppModules\RODUD\REZAInterface.dll".
//
// Every export has the shape of worker/invoker/client_contract.h. The library lives in
// <client>\AppModules\RODUD\ and finds the client's SQLite database through the enciphered
// configuration <client>\AppModules\RODUD\AppComs\DB\GRSDSDB.dbc (its first <LOCALDB>).
//
// Tests steer single exports through "REZAInterface.scenario.json" beside the library, read at
// every call (absent or unreadable: normal behaviour):
//   {"<export>": {"fail": {"messageCode": "...", "message": "..."}}   answer that failure
//               | {"raise": true}      RaiseException with kScenarioExceptionCode
//               | {"crash": true}      write through a null pointer (access violation)
//               | {"raiseHandled": true}  raise a structured exception, handle it inside the
//                                      library, then answer normally
//               | {"notJson": true}    answer "this is not json" (result true)
//               | {"pumpMs": N}        pump window messages for N ms, then answer normally
//               | {"blockMs": N}       sleep N ms without pumping, then answer normally
//               | {"crashThread": true}  start a thread of the library's own that writes through
//                                      a null pointer, and wait for it (the process ends there)
//   }
// A file "REZAInterface.crashonload" beside the library makes DllMain fault on process attach.
//
// Strict about the contract: argument 1 must be a BSTR whose length word matches its text, the
// result variable must be NULL, and COM must be initialised (single-threaded apartment) on the
// calling thread. A violation answers kViolationCode with what was wrong. Every call appends to
// "REZAInterface.calls.log" beside the library (UTF-8, CR LF):
//   <export>\t<argument 1 as received>          for each call that kept the contract
//   <export>\tviolation=<what was wrong>         otherwise
//   <export>\trefused=<code>\tversion=<version>  after the call's line, when the client's
//                                                generation does not know the request
// and, once it answers, "<export>\t<milliseconds>" to "REZAInterface.times.log": the time the call
// took inside the library.
//
// The person, salary and declaration exports act on the tables RYXXB, ZCGZXJMXB and SBZB of
// the company named by request "nsrsbh", or, for a request without one (the add and update
// lists, for example), of the company the last successful companyLogin of this process logged
// in; README.md beside this file gives each answer.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <cwchar>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/client/sqlite_db.h"
#include "worker/invoker/client_contract.h"
#include "worker/cipher/framed_cipher.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/frame/seh_guard.h"

namespace {

using nelto::Json;
using nelto::stub::SqliteDb;
using nelto::stub::SqliteStatement;

constexpr DWORD kScenarioExceptionCode = 0xE0C1A001;
constexpr char kViolationCode[] = "10009996";
constexpr char kNotRegistered[] =
    "申报软件中还未注册当前企业，请确认是否插入正确的安全U盾。如需将企业注册至申报软件中请点击【"
    "自动注册】。";

// What one call does before (or instead of) answering.
enum class Action { Normal, Fail, Raise, Crash, RaiseHandled, NotJson, Pump, Block, CrashThread };

struct Plan {
    Action action = Action::Normal;
    DWORD milliseconds = 0;
    std::string code;
    std::string message;
};

// An answer of the library: the Boolean result and the JSON text.
struct Answer {
    bool ok = false;
    std::string text;
};

class ClientError : public std::exception {
public:
    ClientError(std::string code, std::string message)
        : code_(std::move(code)), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& code() const { return code_; }

private:
    std::string code_;
    std::string message_;
};

std::string LibraryFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LibraryFolder), &self);
    return nelto::ExtractFilePath(nelto::ModuleFileName(self));
}

// <client>\ from <client>\AppModules\RODUD\.
std::string ClientFolder() {
    std::string folder = LibraryFolder();
    for (int up = 0; up < 2; ++up) {
        if (!folder.empty()) folder.pop_back();
        folder = nelto::ExtractFilePath(folder);
    }
    return folder;
}

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(nelto::Widen(path).c_str(), std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

std::string Failure(const std::string& code, const std::string& message) {
    return Json{{"messageCode", code}, {"message", message}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

std::string Success(Json data) {
    return Json{{"data", std::move(data)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Plan ReadPlan(const char* name) {
    Plan plan;
    std::string text;
    if (!ReadFile(LibraryFolder() + "REZAInterface.scenario.json", text)) return plan;
    const auto scenario = nelto::ParseJsonObject(text);
    if (!scenario) return plan;
    const Json* entry = nelto::JsonFind(*scenario, name);
    if (!entry || !entry->is_object()) return plan;
    if (const Json* fail = nelto::JsonFind(*entry, "fail"); fail && fail->is_object()) {
        plan.action = Action::Fail;
        plan.code = nelto::JsonText(*fail, "messageCode");
        plan.message = nelto::JsonText(*fail, "message");
    } else if (nelto::JsonBool(*entry, "raise")) {
        plan.action = Action::Raise;
    } else if (nelto::JsonBool(*entry, "crash")) {
        plan.action = Action::Crash;
    } else if (nelto::JsonBool(*entry, "crashThread")) {
        plan.action = Action::CrashThread;
    } else if (nelto::JsonBool(*entry, "raiseHandled")) {
        plan.action = Action::RaiseHandled;
    } else if (nelto::JsonBool(*entry, "notJson")) {
        plan.action = Action::NotJson;
    } else if (entry->contains("pumpMs")) {
        plan.action = Action::Pump;
        plan.milliseconds = static_cast<DWORD>(nelto::JsonInt(*entry, "pumpMs"));
    } else if (entry->contains("blockMs")) {
        plan.action = Action::Block;
        plan.milliseconds = static_cast<DWORD>(nelto::JsonInt(*entry, "blockMs"));
    }
    return plan;
}

void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Leave the quit request to the caller's own loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

// The first <LOCALDB> of the configuration, XML entities resolved.
std::string LocalDbPath(const std::string& xml) {
    const auto open = xml.find("<LOCALDB>");
    if (open == std::string::npos) return {};
    const auto begin = open + 9;
    const auto close = xml.find("</LOCALDB>", begin);
    if (close == std::string::npos) return {};
    std::string raw = xml.substr(begin, close - begin);
    if (raw.rfind("<![CDATA[", 0) == 0 && raw.size() >= 12) return raw.substr(9, raw.size() - 12);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            static const std::pair<const char*, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            for (const auto& [entity, ch] : entities) {
                if (raw.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    text += ch;
                    i += std::char_traits<char>::length(entity) - 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        text += raw[i];
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Opens the client's database as the configuration names it; failures as ClientError.
SqliteDb OpenDatabase() {
    const std::string dbc = ClientFolder() + nelto::client::kDatabaseConfig;
    std::string framed;
    if (!ReadFile(dbc, framed)) {
        throw ClientError("10000101", "数据库配置文件不存在：" + dbc);
    }
    std::string plain;
    if (nelto::DecryptFramedText(framed, nelto::kClientFileKey, plain) != nelto::kCipherOk) {
        throw ClientError("10000102", "数据库配置文件无法解密：" + dbc);
    }
    const std::string path = LocalDbPath(nelto::FromAnsi(plain));
    if (path.empty()) throw ClientError("10000103", "数据库配置文件中没有本地数据库路径");
    if (!nelto::FileExists(path)) throw ClientError("10000104", "本地数据库不存在：" + path);
    try {
        return SqliteDb(path, false);
    } catch (const std::exception& e) {
        throw ClientError("10000104", std::string("本地数据库无法打开：") + e.what());
    }
}

Json ParseRequest(std::wstring_view request) {
    auto parsed = nelto::ParseJsonObject(nelto::Narrow(request));
    return parsed ? *parsed : Json::object();
}

void Record(const char* name, const std::string& text) {
    std::ofstream log(nelto::Widen(LibraryFolder() + "REZAInterface.calls.log").c_str(),
                      std::ios::binary | std::ios::app);
    log << name << '\t' << text << "\r\n";
}

// What is wrong with a call, or empty. Reading the length word is what a client that takes
// argument 1 for a BSTR does; a plain zero-terminated string has no such word in front of it.
std::string Violation(BSTR request, BSTR* result) {
    if (!request) return "argument 1 is NULL";
    const UINT length = SysStringLen(request);
    if (length != std::wcslen(request)) {
        return "argument 1 is no BSTR of its own length (length word " + std::to_string(length) + ", text " +
               std::to_string(std::wcslen(request)) + " characters)";
    }
    if (!result) return "argument 2 is NULL";
    if (*result) return "the result variable is not NULL";
    // Initialising once more tells whether the caller did: S_FALSE when it already is in a
    // single-threaded apartment, S_OK when it was not initialised at all.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    if (hr == S_OK) return "COM is not initialised on the calling thread";
    if (hr == RPC_E_CHANGED_MODE) return "the calling thread is in the multi-threaded apartment";
    return {};
}

DWORD WINAPI CrashingThread(void*) {
    // Opaque to the optimiser, so this is a real write to address 0, not a trap instruction.
    volatile int* volatile target = nullptr;
    *target = 1;
    return 0;
}

// ---- companies ----

constexpr char kRegisteredCompanies[] =
    "SELECT A.KJYWRBM, A.KJYWRMC, A.DJXH, A.ZGSWJG, A.ZGSWJGMC, A.KJYWRID FROM KJYWRXXB A, "
    "KJYWRXXBMFB B WHERE A.KJYWRBM = B.KJYWRBM AND A.KJYWRID = B.KJYWRID AND B.YXBZ = '1'";

struct Company {
    std::int64_t id = 0;
    std::string nsrsbh, name, djxh;
};

// The company companyLogin logged in, as the client keeps it for the rest of the session.
std::mutex gSessionLock;
std::string gLoggedIn;

std::string LoggedInCompany() {
    std::lock_guard<std::mutex> guard(gSessionLock);
    return gLoggedIn;
}

// The registered company of request "nsrsbh" (ASCII case does not count), or of the session
// when the request names none; 10000201 otherwise.
Company RequireCompany(SqliteDb& db, const Json& request) {
    std::string id = nelto::JsonText(request, "nsrsbh");
    if (id.empty()) id = LoggedInCompany();
    auto query = db.Prepare(std::string(kRegisteredCompanies) +
                            " AND UPPER(A.KJYWRBM) = UPPER(?1) ORDER BY A.KJYWRID");
    query.Bind(1, id);
    if (id.empty() || !query.Step()) throw ClientError("10000201", kNotRegistered);
    return {query.Int(5), query.Text(0), query.Text(1), query.Text(2)};
}

Answer InitRunEnvironment(const Json&) {
    SqliteDb db = OpenDatabase();
    try {
        auto count = db.Prepare("SELECT COUNT(*) FROM KJYWRXXB");
        count.Step();
        db.Prepare("SELECT COUNT(*) FROM KJYWRXXBMFB").Step();
    } catch (const std::exception& e) {
        throw ClientError("10000105", std::string("本地数据库结构不完整：") + e.what());
    }
    return {true, Success(Json::object())};
}

Answer CompanyLogin(const Json& request) {
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    {
        std::lock_guard<std::mutex> guard(gSessionLock);
        gLoggedIn = company.nsrsbh;
    }
    return {true, Success(Json{{"nsrsbh", company.nsrsbh},
                               {"kjywrmc", company.name},
                               {"djxh", company.djxh}})};
}

Answer GetCompanyInfos(const Json&) {
    SqliteDb db = OpenDatabase();
    auto query = db.Prepare(std::string(kRegisteredCompanies) + " ORDER BY A.KJYWRID");
    Json list = Json::array();
    while (query.Step()) {
        list.push_back(Json{{"nsrsbh", query.Text(0)},
                            {"kjywrmc", query.Text(1)},
                            {"djxh", query.Text(2)},
                            {"zgswjg", query.Text(3)},
                            {"zgswjgmc", query.Text(4)}});
    }
    return {true, Success(Json{{"companyList", std::move(list)}})};
}

// ---- client generations ----

// <VERSION> of the client's component list; empty when it cannot be read.
std::string ClientVersion() {
    std::string framed, plain;
    if (!ReadFile(ClientFolder() + nelto::client::kComponentList, framed) ||
        nelto::DecryptFramedText(framed, nelto::kClientFileKey, plain) != nelto::kCipherOk) {
        return {};
    }
    return nelto::FromAnsi(nelto::VersionTagOf(plain));
}

// Generations: "employStatus" "0" (every employee) came with V3.0.027, getSDXMInfos with V3.0.014.
constexpr char kStatusAllSince[] = "V3.0.027";
constexpr char kIncomeItemsSince[] = "V3.0.014";
constexpr char kNoStatusAllCode[] = "10000902";
constexpr char kNoExportCode[] = "10000903";

// A request this generation does not know: recorded beside the call, answered false.
Answer Refuse(const char* name, const std::string& code, const std::string& message,
              const std::string& version) {
    Record(name, "refused=" + code + "\tversion=" + version);
    return {false, Failure(code, message)};
}

// ---- employees ----

constexpr char kActive[] = "1";
constexpr char kDeparted[] = "2";

constexpr char kReasonNoName[] = "姓名不能为空";
constexpr char kReasonNoKey[] = "证件类型和证件号码不能为空";
constexpr char kReasonIdCard[] = "居民身份证号码应为17位数字加1位数字或X";
constexpr char kReasonState[] = "人员状态只能是1（正常）或2（非正常）";
constexpr char kReasonExists[] = "该人员已存在";
constexpr char kReasonUnknown[] = "该人员不存在";
constexpr char kReasonDeparted[] = "该人员为非正常状态，不能报送收入";
constexpr char kReasonIncome[] = "收入额应为不小于0的数字";

// An employee object of a request, as sent (anything but an object counts as an empty one).
struct Person {
    Json object;
    std::string type, number, name, state;
};

Person ReadPerson(const Json& element) {
    Person p;
    p.object = element.is_object() ? element : Json::object();
    p.type = nelto::JsonText(p.object, "identificationType");
    p.number = nelto::JsonText(p.object, "identificationNo");
    p.name = nelto::JsonText(p.object, "name");
    p.state = nelto::JsonText(p.object, "employStatus");
    return p;
}

const Json& EmployeeList(const Json& request) {
    static const Json none = Json::array();
    const Json* list = nelto::JsonFind(request, "employeeList");
    return list && list->is_array() ? *list : none;
}

bool IsIdCardNumber(const std::string& number) {
    if (number.size() != 18) return false;
    for (std::size_t i = 0; i < 17; ++i) {
        if (number[i] < '0' || number[i] > '9') return false;
    }
    return (number[17] >= '0' && number[17] <= '9') || number[17] == 'X';
}

// Why the employee is invalid, or empty.
std::string InvalidReason(const Person& p) {
    if (p.name.empty()) return kReasonNoName;
    if (p.type.empty() || p.number.empty()) return kReasonNoKey;
    if (p.type == "201" && !IsIdCardNumber(p.number)) return kReasonIdCard;
    return {};
}

bool IsStoredState(const std::string& state) {
    return state.empty() || state == kActive || state == kDeparted;
}

// The employee's "hired" as stored ("true"/false as "1"/"0"), or nothing when not given.
std::optional<std::string> HiredOf(const Json& object) {
    const Json* v = nelto::JsonFind(object, "hired");
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    std::string text = nelto::JsonText(object, "hired");
    if (text.empty()) return std::nullopt;
    return text;
}

Json Reported(const Person& p, const std::string& reason) {
    Json object = p.object;
    object["reason"] = reason;
    return object;
}

// The answer of getPersonInfos and getSDXMInfos, which also say "success".
std::string FlaggedSuccess(Json data) {
    return Json{{"success", true}, {"data", std::move(data)}}.dump(-1, ' ', false,
                                                                    Json::error_handler_t::replace);
}

// One write of a call: committed at Commit, rolled back when left early.
class Transaction {
public:
    explicit Transaction(SqliteDb& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (done_) return;
        try {
            db_.Exec("ROLLBACK");
        } catch (...) {
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        db_.Exec("COMMIT");
        done_ = true;
    }

private:
    SqliteDb& db_;
    bool done_ = false;
};

// RYID of the company's employee with the key, or 0. Where one key has several rows, an active
// one comes first. state receives its RYZT.
std::int64_t FindPerson(SqliteStatement& find, std::int64_t company, const Person& p,
                        std::string* state = nullptr) {
    find.Bind(1, company).Bind(2, p.type).Bind(3, p.number);
    std::int64_t id = 0;
    if (find.Step()) {
        id = find.Int(0);
        if (state) *state = find.Text(1);
    }
    find.Reset();
    return id;
}

constexpr char kFindPerson[] =
    "SELECT RYID, RYZT FROM RYXXB WHERE KJYWRID = ?1 AND ZZLX = ?2 AND ZZHM = ?3 "
    "ORDER BY RYZT = '1' DESC, RYID LIMIT 1";

Answer GetPersonInfos(const char* name, const Json& request) {
    const std::string status = nelto::JsonText(request, "employStatus");
    if (status == "0") {
        const std::string version = ClientVersion();
        if (!nelto::VersionAtLeast(version, kStatusAllSince)) {
            return Refuse(name, kNoStatusAllCode, "当前版本的扣缴客户端不支持人员状态“0”", version);
        }
    }
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    auto query = db.Prepare(
        "SELECT ZZLX, ZZHM, XM, RYZT, SFGY FROM RYXXB WHERE KJYWRID = ?1 AND RYZT = ?2 ORDER BY RYID");
    query.Bind(1, company.id).Bind(2, status == kDeparted ? kDeparted : kActive);
    Json list = Json::array();
    while (query.Step()) {
        list.push_back(Json{{"identificationType", query.Text(0)},
                            {"identificationNo", query.Text(1)},
                            {"name", query.Text(2)},
                            {"employStatus", query.Text(3)},
                            {"hired", query.Text(4)}});
    }
    return {true, FlaggedSuccess(Json{{"employeeList", std::move(list)}})};
}

Answer VerifyPersonInfos(const Json& request) {
    SqliteDb db = OpenDatabase();
    (void)RequireCompany(db, request);
    Json reported = Json::array();
    for (const Json& element : EmployeeList(request)) {
        const Person p = ReadPerson(element);
        if (const std::string reason = InvalidReason(p); !reason.empty()) {
            reported.push_back(Reported(p, reason));
        }
    }
    if (reported.empty()) return {true, Success(Json{{"employeeList", Json::array()}})};
    return {false, Json{{"messageCode", "10000301"},
                        {"message", "人员信息校验未通过"},
                        {"data", {{"employeeList", std::move(reported)}}}}
                       .dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Answer AddPersonInfos(const Json& request) {
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    Transaction transaction(db);
    auto find = db.Prepare(kFindPerson);
    auto insert = db.Prepare(
        "INSERT INTO RYXXB (KJYWRID, XM, ZZLX, ZZHM, RYZT, SFGY) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Json reported = Json::array();
    for (const Json& element : EmployeeList(request)) {
        const Person p = ReadPerson(element);
        std::string reason = InvalidReason(p);
        if (reason.empty() && !IsStoredState(p.state)) reason = kReasonState;
        if (reason.empty() && FindPerson(find, company.id, p) != 0) reason = kReasonExists;
        if (!reason.empty()) {
            reported.push_back(Reported(p, reason));
            continue;
        }
        insert.Bind(1, company.id).Bind(2, p.name).Bind(3, p.type).Bind(4, p.number)
            .Bind(5, p.state.empty() ? kActive : p.state)
            .Bind(6, HiredOf(p.object).value_or("1"));
        insert.Run();
    }
    transaction.Commit();
    return {true, Success(Json{{"employeeList", std::move(reported)}})};
}

Answer UpdatePersonInfos(const char* name, const Json& request) {
    bool statusAll = nelto::JsonText(request, "employStatus") == "0";
    for (const Json& element : EmployeeList(request)) {
        if (ReadPerson(element).state == "0") statusAll = true;
    }
    if (statusAll) {
        const std::string version = ClientVersion();
        if (!nelto::VersionAtLeast(version, kStatusAllSince)) {
            return Refuse(name, kNoStatusAllCode, "当前版本的扣缴客户端不支持人员状态“0”", version);
        }
    }
    const Json* skip = nelto::JsonFind(request, "skipVerify");
    const bool skipVerify = skip && skip->is_boolean() && skip->get<bool>();
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    Transaction transaction(db);
    auto find = db.Prepare(kFindPerson);
    // An empty state keeps the stored one; a NULL "hired" keeps the stored flag.
    auto update = db.Prepare(
        "UPDATE RYXXB SET XM = ?1, RYZT = CASE WHEN ?2 = '' THEN RYZT ELSE ?2 END, "
        "SFGY = COALESCE(?3, SFGY) WHERE KJYWRID = ?4 AND ZZLX = ?5 AND ZZHM = ?6");
    Json reported = Json::array();
    for (const Json& element : EmployeeList(request)) {
        const Person p = ReadPerson(element);
        std::string reason;
        if (FindPerson(find, company.id, p) == 0) reason = kReasonUnknown;
        if (reason.empty() && !skipVerify) reason = InvalidReason(p);
        if (reason.empty() && !IsStoredState(p.state)) reason = kReasonState;
        if (!reason.empty()) {
            reported.push_back(Reported(p, reason));
            continue;
        }
        update.Bind(1, p.name).Bind(2, p.state);
        if (const auto hired = HiredOf(p.object)) update.Bind(3, *hired);
        update.Bind(4, company.id).Bind(5, p.type).Bind(6, p.number);
        update.Run();
    }
    transaction.Commit();
    return {true, Success(Json{{"employeeList", std::move(reported)}})};
}

// ---- salaries and declarations ----

// The income amount "sre" of a row: a number or a decimal text, not negative; absent or empty
// counts as 0. False when it is something else.
bool IncomeOf(const Json& object, double& amount) {
    amount = 0;
    const Json* v = nelto::JsonFind(object, "sre");
    if (!v || v->is_null()) return true;
    if (v->is_number()) {
        amount = v->get<double>();
        return std::isfinite(amount) && amount >= 0;
    }
    if (!v->is_string()) return false;
    const std::string& text = v->get_ref<const std::string&>();
    if (text.empty()) return true;
    std::size_t digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0 || points > 1 || text.front() == '.' || text.back() == '.' || text.size() > 32) {
        return false;
    }
    amount = std::strtod(text.c_str(), nullptr);
    return std::isfinite(amount);
}

Answer AddGZXJInfos(const Json& request) {
    const std::string month = nelto::JsonText(request, "sdyf");
    std::string item = nelto::JsonText(request, "sdxm");
    if (item.empty()) item = "0101";
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    Transaction transaction(db);
    auto find = db.Prepare(kFindPerson);
    auto remove = db.Prepare(
        "DELETE FROM ZCGZXJMXB WHERE KJYWRID = ?1 AND RYID = ?2 AND SDYF = ?3 AND SDXM = ?4");
    auto insert = db.Prepare(
        "INSERT INTO ZCGZXJMXB (KJYWRID, RYID, SDYF, SDXM, SRE) VALUES (?1, ?2, ?3, ?4, ?5)");
    Json reported = Json::array();
    for (const Json& element : EmployeeList(request)) {
        const Person p = ReadPerson(element);
        std::string state;
        const std::int64_t person = FindPerson(find, company.id, p, &state);
        double amount = 0;
        std::string reason;
        if (person == 0) {
            reason = kReasonUnknown;
        } else if (state != kActive) {
            reason = kReasonDeparted;
        } else if (!IncomeOf(p.object, amount)) {
            reason = kReasonIncome;
        }
        if (!reason.empty()) {
            reported.push_back(Reported(p, reason));
            continue;
        }
        remove.Bind(1, company.id).Bind(2, person).Bind(3, month).Bind(4, item);
        remove.Run();
        insert.Bind(1, company.id).Bind(2, person).Bind(3, month).Bind(4, item).BindDouble(5, amount);
        insert.Run();
    }
    transaction.Commit();
    return {true, Success(Json{{"employeeList", std::move(reported)}})};
}

Answer GetSDXMInfos(const char* name, const Json& request) {
    const std::string version = ClientVersion();
    if (!nelto::VersionAtLeast(version, kIncomeItemsSince)) {
        return Refuse(name, kNoExportCode, "当前版本的扣缴客户端没有此功能：getSDXMInfos", version);
    }
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    // An empty "sdxm" lists every item of the month.
    auto query = db.Prepare(
        "SELECT P.ZZLX, P.ZZHM, P.XM, S.SDXM, S.SRE FROM ZCGZXJMXB S JOIN RYXXB P "
        "ON P.RYID = S.RYID AND P.KJYWRID = S.KJYWRID "
        "WHERE S.KJYWRID = ?1 AND S.SDYF = ?2 AND (?3 = '' OR S.SDXM = ?3) ORDER BY P.RYID, S.SDXM, S.MXID");
    query.Bind(1, company.id).Bind(2, nelto::JsonText(request, "sdyf"))
        .Bind(3, nelto::JsonText(request, "sdxm"));
    Json list = Json::array();
    while (query.Step()) {
        list.push_back(Json{{"identificationType", query.Text(0)},
                            {"identificationNo", query.Text(1)},
                            {"name", query.Text(2)},
                            {"sdxm", query.Text(3)},
                            {"sre", query.Double(4)}});
    }
    return {true, FlaggedSuccess(Json{{"taxList", std::move(list)}})};
}

Answer GetDeclareStateInfo(const Json& request) {
    const std::string month = nelto::JsonText(request, "sdyf");
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    auto query = db.Prepare(
        "SELECT SBBZ, NSRS, SJYNSE, SBSJ FROM SBZB WHERE KJYWRID = ?1 AND SDYF = ?2 "
        "ORDER BY SBSJ DESC, SBID DESC LIMIT 1");
    query.Bind(1, company.id).Bind(2, month);
    const bool found = query.Step();
    return {true, Success(Json{{"sdyf", month},
                               {"sbzt", found ? query.Text(0) : std::string("0")},
                               {"nsrs", found ? query.Int(1) : 0},
                               {"sjynse", found ? query.Double(2) : 0.0},
                               {"sbsj", found ? query.Text(3) : std::string()}})};
}

Answer GetKJSDSBGBInfos(const Json& request) {
    SqliteDb db = OpenDatabase();
    const Company company = RequireCompany(db, request);
    auto query = db.Prepare(
        "SELECT BBLB, SDYF, NSRS, SJYNSE, SBSJ, SBBZ FROM SBZB WHERE KJYWRID = ?1 AND SDYF = ?2 "
        "ORDER BY SBID");
    query.Bind(1, company.id).Bind(2, nelto::JsonText(request, "sdyf"));
    Json list = Json::array();
    while (query.Step()) {
        list.push_back(Json{{"bblb", query.Text(0)},
                            {"sdyf", query.Text(1)},
                            {"nsrs", query.Int(2)},
                            {"sjynse", query.Double(3)},
                            {"sbsj", query.Text(4)},
                            {"sbbz", query.Text(5)}});
    }
    return {true, Success(Json{{"reportList", std::move(list)}})};
}

Answer Respond(const char* name, std::wstring_view request) {
    const Json parsed = ParseRequest(request);
    const std::string_view op = name;
    if (op == "initREZARunEnvironment") return InitRunEnvironment(parsed);
    if (op == "companyLogin") return CompanyLogin(parsed);
    if (op == "getCompanyInfos") return GetCompanyInfos(parsed);
    if (op == "getPersonInfos") return GetPersonInfos(name, parsed);
    if (op == "verifyPersonInfos") return VerifyPersonInfos(parsed);
    if (op == "addPersonInfos") return AddPersonInfos(parsed);
    if (op == "updatePersonInfos") return UpdatePersonInfos(name, parsed);
    if (op == "addGZXJInfos") return AddGZXJInfos(parsed);
    if (op == "getSDXMInfos") return GetSDXMInfos(name, parsed);
    if (op == "getDeclareStateInfo") return GetDeclareStateInfo(parsed);
    if (op == "getKJSDSBGBInfos") return GetKJSDSBGBInfos(parsed);
    return {false, Failure("10009998", std::string("stand-in error: no export ") + name)};
}

void Store(BSTR* result, const std::string& text) {
    if (!result) return;
    const std::wstring wide = nelto::Widen(text);
    *result = SysAllocString(wide.c_str());
}

void RaiseScenarioException(void*) { RaiseException(kScenarioExceptionCode, 0, 0, nullptr); }

// A library that handles its own structured exceptions, as real ones do: the handler is the
// library's, innermost, so the caller's guard must never see the exception.
bool RaiseAndHandle() {
    DWORD code = 0;
    return !nelto::CallGuarded(&RaiseScenarioException, nullptr, code) && code == kScenarioExceptionCode;
}

// Everything with C++ objects, so that the structured exceptions below leave no live frames
// that would need unwinding.
bool Run(const char* name, BSTR request, BSTR* result, Action& fault) noexcept {
    try {
        if (const std::string violation = Violation(request, result); !violation.empty()) {
            Record(name, "violation=" + violation);
            Store(result, Failure(kViolationCode, "stand-in: contract violation: " + violation));
            return false;
        }
        const std::wstring_view text(request, SysStringLen(request));
        Record(name, nelto::Narrow(text));
        const Plan plan = ReadPlan(name);
        switch (plan.action) {
            case Action::Raise:
            case Action::Crash:
            case Action::CrashThread:
                fault = plan.action;
                return false;
            case Action::Fail:
                Store(result, Failure(plan.code, plan.message));
                return false;
            case Action::NotJson:
                Store(result, "this is not json");
                return true;
            case Action::Pump:
                PumpMessages(plan.milliseconds);
                break;
            case Action::Block:
                Sleep(plan.milliseconds);
                break;
            case Action::RaiseHandled:
                if (!RaiseAndHandle()) {
                    Store(result, Failure("10009998", "stand-in error: the library's own handler missed"));
                    return false;
                }
                break;
            case Action::Normal:
                break;
        }
        const Answer answer = Respond(name, text);
        Store(result, answer.text);
        return answer.ok;
    } catch (const ClientError& e) {
        try {
            Store(result, Failure(e.code(), e.what()));
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            Store(result, Failure("10009998", std::string("stand-in error: ") + e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
    return false;
}

// The time one export took, from its entry to its answer (the call record included), so that a
// measurement tells the library's share from its caller's.
void RecordTime(const char* name, const LARGE_INTEGER& start) {
    LARGE_INTEGER end, frequency;
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    char line[96];
    std::snprintf(line, sizeof line, "%s\t%.3f\r\n", name,
                  static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart));
    try {
        std::ofstream log(nelto::Widen(LibraryFolder() + "REZAInterface.times.log").c_str(),
                          std::ios::binary | std::ios::app);
        log << line;
    } catch (...) {
    }
}

ClientBool Call(const char* name, BSTR request, BSTR* result) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    Action fault = Action::Normal;
    const bool ok = Run(name, request, result, fault);
    RecordTime(name, start);
    if (fault == Action::Raise) RaiseException(kScenarioExceptionCode, 0, 0, nullptr);
    if (fault == Action::CrashThread) {
        // The fault is not on the caller's thread, so no guard of the caller sees it: only the
        // process's unhandled-exception handling does, and the process ends while this waits.
        HANDLE thread = CreateThread(nullptr, 0, &CrashingThread, nullptr, 0, nullptr);
        if (thread) {
            WaitForSingleObject(thread, 60000);
            CloseHandle(thread);
        }
    }
    if (fault == Action::Crash) {
        // Opaque to the optimiser, so this is a real write to address 0, not a trap instruction.
        volatile int* volatile target = nullptr;
        *target = 1;
    }
    return ok ? 1 : 0;
}

}  // namespace

// Faults on process attach when the marker file lies beside the library. Only kernel32 is used
// here, as DllMain allows.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 32] = {};
        const DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            wchar_t* cut = std::wcsrchr(path, L'\\');
            if (cut && std::wcslen(L"REZAInterface.crashonload") + (cut + 1 - path) < MAX_PATH + 32) {
                std::wcscpy(cut + 1, L"REZAInterface.crashonload");
                if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
                    volatile int* volatile target = nullptr;
                    *target = 1;
                }
            }
        }
    }
    return TRUE;
}

#define NELTO_CLIENT_EXPORT(name)                                          \
    extern "C" ClientBool __stdcall name(BSTR request, BSTR* result) {    \
        return Call(#name, request, result);                               \
    }

NELTO_CLIENT_EXPORT(initREZARunEnvironment)
NELTO_CLIENT_EXPORT(companyLogin)
NELTO_CLIENT_EXPORT(getCompanyInfos)
NELTO_CLIENT_EXPORT(getPersonInfos)
NELTO_CLIENT_EXPORT(addPersonInfos)
NELTO_CLIENT_EXPORT(updatePersonInfos)
NELTO_CLIENT_EXPORT(verifyPersonInfos)
NELTO_CLIENT_EXPORT(addGZXJInfos)
NELTO_CLIENT_EXPORT(getSDXMInfos)
NELTO_CLIENT_EXPORT(getDeclareStateInfo)
NELTO_CLIENT_EXPORT(getKJSDSBGBInfos)
