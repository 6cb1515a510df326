/*
 * Answers three client queries (the company list, a registration check and the last filled-in
 * salary month) from the client's database, through an external library reached by COM-style
 * interfaces. Each public entry goes through RunEntry. There InitSqlite deciphers the client's
 * database configuration into a file of this call alone, loads the library once per process,
 * creates the service, loads the configuration, gets the mechanism and activates its connection.
 * The operation then queries through NewQuery. A Closer deactivates the connection, and the
 * destructor releases the objects and deletes the plain file. Every library call runs inside
 * Guarded, so a structured exception becomes DBLibraryError, which DatabaseAnswer turns into no
 * answer.
 */
#include "worker/database/db_manager.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/ascii.h"
#include "common/daemon_log.h"
#include "common/format.h"
#include "common/log_text.h"
#include "common/win/bstr.h"
#include "common/win/checks.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/library.h"
#include "common/win/unicode.h"
#include "worker/invoker/client_contract.h"
#include "worker/database/db_manager_rules.h"
#include "worker/cipher/file_cipher.h"
#include "worker/invoker/result_texts.h"
#include "worker/frame/seh_guard.h"

namespace nelto {

namespace {

// The manager's own answer: its code and text.
void SetAnswer(Json& answer, const WorkerResult& result) {
    answer["messageCode"] = result.code;
    answer["message"] = result.text;
}

// The deciphered configuration goes beside the enciphered one, under a name of this call alone:
// "<process id>_<number>_GRSDSDB.xml".
constexpr char kPlainConfigFolder[] = "AppModules\\RODUD\\AppComs\\DB\\";
// The same suffix names the files that CreateUniqueFile makes and forms the search pattern
// RemoveLeftPlainConfigs deletes by, so the two stay matched only while both use this constant.
constexpr char kPlainConfigSuffix[] = "_GRSDSDB.xml";
// Joined to the client folder and handed to LoadDBConfig as its first argument.
constexpr char kModuleFolder[] = "AppModules\\RODUD";

constexpr char kTextNoFile[] = "文件不存在";
constexpr char kTextInitFailed[] = "InitSqlite初始化失败！";
constexpr char kTextLoadConfigFailed[] = "调用LoadDBConfig失败！";
constexpr char kTextNoMechanism[] = "IDBMechanism创建失败！";
constexpr char kTextCompanyQueryFailed[] = "查询企业列表数据库操作失败！";
constexpr char kTextCompanyMissing[] = "查询企业不存在！";

void Log(const std::string& text) { DaemonLog().writeDebugLog(EscapeControlCharacters(text)); }

// Runs one library call under the structured exception guard. A fault becomes DBLibraryError;
// nothing else of the library reaches the caller.
template <typename F>
auto Guarded(const char* what, F&& call) -> decltype(call()) {
    using Result = decltype(call());
    // The lambda passed to CallGuarded captures nothing. The call and its result reach it only
    // through this Context, and for a void call an int stands where the result would be.
    struct Context {
        std::remove_reference_t<F>* call;
        std::conditional_t<std::is_void_v<Result>, int, Result> result{};
    } context{&call};
    DWORD code = 0;
    const bool returned = CallGuarded(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            if constexpr (std::is_void_v<Result>) {
                (*c->call)();
            } else {
                c->result = (*c->call)();
            }
        },
        &context, code);
    // For example, a fault with code 0x1234 inside "GetFields" throws the text "GetFields:
    // exception 0x00001234". The result slot is never read on that path.
    if (!returned) {
        throw DBLibraryError(FormatText("%s: exception 0x%08lX", what, static_cast<unsigned long>(code)));
    }
    if constexpr (!std::is_void_v<Result>) return context.result;
}

template <typename T>
void CheckObject(const UniqueCom<T>& object, const char* what) {
    // A call that reported success but gave a null pointer is also an error, named by what.
    if (!object) throw DBLibraryError(std::string(what) + ": no object");
}

// The library for the life of the process: its path, its module and its entry point.
struct LibraryState {
    std::string path;
    UniqueModule module;
    NewDBServiceFn newDBService = nullptr;
};

// A function-local static, made on first use and kept for the life of the process; nothing here
// unloads the module.
LibraryState& Library() {
    static LibraryState state;
    return state;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // Strips spaces, tabs, CR and LF at both ends. "  a.dll\r\n" becomes "a.dll", and text made
    // only of whitespace becomes empty.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

YearMonth Today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth};
}

// The field of the query's current row, by name or by index.
UniqueCom<IDBField> FieldOf(IDBQuery* query, const char* column) {
    // Each call fetches the fields collection anew, so the field belongs to whichever row is
    // current at that moment. A failed HRESULT or a null object throws DBLibraryError carrying the
    // column name.
    UniqueCom<IDBFields> fields;
    ThrowIfFailed<DBLibraryError>(Guarded("GetFields", [&] { return query->GetFields(fields.put()); }), "GetFields");
    CheckObject(fields, "GetFields");
    UniqueBstr name(AllocBstrUtf8(column));
    UniqueCom<IDBField> field;
    ThrowIfFailed<DBLibraryError>(Guarded("FieldByName", [&] { return fields->FieldByName(name.get(), field.put()); }),
                                  column);
    CheckObject(field, column);
    return field;
}

UniqueCom<IDBField> FieldAt(IDBQuery* query, std::int32_t index) {
    UniqueCom<IDBFields> fields;
    ThrowIfFailed<DBLibraryError>(Guarded("GetFields", [&] { return query->GetFields(fields.put()); }), "GetFields");
    CheckObject(fields, "GetFields");
    UniqueCom<IDBField> field;
    ThrowIfFailed<DBLibraryError>(Guarded("FieldByIndex", [&] { return fields->FieldByIndex(index, field.put()); }),
                                  "FieldByIndex");
    CheckObject(field, "FieldByIndex");
    return field;
}

std::string TextOf(IDBField* field) {
    UniqueBstr text;
    ThrowIfFailed<DBLibraryError>(Guarded("AsString", [&] { return field->AsString(text.put()); }), "AsString");
    return BstrToUtf8(text.get());
}

std::string FieldText(IDBQuery* query, const char* column) { return TextOf(FieldOf(query, column).get()); }

std::int32_t FieldInteger(IDBQuery* query, const char* column) {
    // The field is kept in a variable so that it stays alive through the guarded AsInteger call.
    UniqueCom<IDBField> field = FieldOf(query, column);
    return Guarded("AsInteger", [&] { return field->AsInteger(); });
}

std::int32_t RecordCount(IDBQuery* query) {
    return Guarded("RecordCount", [&] { return query->RecordCount(); });
}

void First(IDBQuery* query) {
    ThrowIfFailed<DBLibraryError>(Guarded("First", [&] { return query->First(); }), "First");
}
void Next(IDBQuery* query) {
    ThrowIfFailed<DBLibraryError>(Guarded("Next", [&] { return query->Next(); }), "Next");
}
bool Eof(IDBQuery* query) {
    return Guarded("Eof", [&] { return query->Eof(); }) != 0;
}

// Texts compared by UTF-16 code units.
bool LessUtf16(const std::string& a, const std::string& b) { return Widen(a) < Widen(b); }

// Columns of the company list in item order.
struct ItemColumn {
    const char* key;
    const char* column;
};
// Each pair maps an item key to the column read for it. "nsrsbh" comes from KJYWRBM and is
// upper-cased in CompanyList.
constexpr ItemColumn kItemTexts[] = {
    {"kjywrmc", "KJYWRMC"}, {"nsrsbh", "KJYWRBM"},     {"djxh", "DJXH"},
    {"zgswjg", "ZGSWJG"},   {"zgswjgmc", "ZGSWJGMC"},  {"cwfzr", "CWFZR"},
    {"fddbr", "FRDB"},      {"address", "DZ"},         {"yzbm", "YZBM"},
    {"lxdh", "DH"},         {"dzyx", "DZXX"},          {"jjlx", "DJZCLX"},
    {"jjlxmc", "JJLXMC"},   {"hy", "HY"},              {"hymc", "HYMC"},
    {"zgswskfj_dm", "ZGSWSKFJ_DM"}, {"zgswskfj_mc", "ZGSWSKFJ_MC"},
    {"kzztdjlx_dm", "KZZTDJLX_DM"}, {"kzztdjlx_mc", "KZZTDJLX_MC"},
};

std::uint64_t FileTimeValue(const FILETIME& time) {
    // Joins the two 32-bit halves into one 64-bit count, so that file and process times can be
    // compared directly.
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Whether the process that made a file "<process id>_..." created at that time has ended: no
// process of that id runs, it has exited, or the one of that id now started after the file was
// made (the id was given again). A process that cannot be asked counts as running.
bool MakerHasEnded(const std::wstring& name, const FILETIME& created) {
    DWORD id = 0;
    std::size_t i = 0;
    // At most 10 leading digits are read as the id, so "1234_7_GRSDSDB.xml" gives 1234. A name
    // with no leading digit, or without '_' right after the digits, is never treated as ended and
    // its file is kept.
    for (; i < name.size() && name[i] >= L'0' && name[i] <= L'9' && i < 10; ++i) id = id * 10 + (name[i] - L'0');
    if (i == 0 || i >= name.size() || name[i] != L'_') return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
    // Only ERROR_INVALID_PARAMETER, the error given when no process has that id, counts as ended.
    // Other failures, such as denied access, count as running.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    // A zero timeout only tests whether the handle is signalled, which it is once the process has
    // exited.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;
    FILETIME start, exit, kernel, user;
    if (!GetProcessTimes(process.get(), &start, &exit, &kernel, &user)) return false;
    // A start later than the file's creation means the id now belongs to another process, so the
    // maker is gone.
    return FileTimeValue(start) > FileTimeValue(created);
}

// Deciphered configurations a worker left in the folder because it was ended between deciphering
// and removing (the watchdog, the plug-in's host, the user): they hold the passwords in plain text.
void RemoveLeftPlainConfigs(const std::string& folder) {
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + "*" + kPlainConfigSuffix).c_str(), &data));
    if (!find) return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Files whose maker still runs, this process's own included, are left in place.
        if (!MakerHasEnded(data.cFileName, data.ftCreationTime)) continue;
        const std::string path = folder + Narrow(data.cFileName);
        if (DeleteFileUtf8(path)) Log("removed a deciphered configuration left behind:" + path);
    } while (FindNextFileW(find.get(), &data));
}

}  // namespace

bool LoadDBManager(const std::string& path) {
    LibraryState& library = Library();
    // Once a module is held it is kept, even when its entry point was not found. InitSqlite checks
    // the entry point separately.
    if (library.module) return true;
    if (!FileExists(path)) return false;
    const std::string trimmed = Trim(path);
    if (!library.path.empty() && EqualsNoCaseUtf8(trimmed, library.path)) {
        return true;
    }
    LoadedLibrary loaded = LoadLibraryByPath(trimmed);
    if (!loaded.module) return false;
    const HMODULE module = loaded.module.get();
    // The module is stored before the entry point is looked up, so a library without the entry
    // point stays loaded and the result is false.
    library.module = std::move(loaded.module);
    library.path = trimmed;
    library.newDBService = ProcAddress<NewDBServiceFn>(module, dbmanager::kExportName);
    return library.newDBService != nullptr;
}

TDKDJManager::TDKDJManager(std::string clientFolder, Json request)
    : clientFolder_(std::move(clientFolder)), request_(std::move(request)) {}

TDKDJManager::~TDKDJManager() {
    // The deciphered configuration holds the database's passwords in plain text. The connection
    // is closed by now (CloseSqlite ran), so the library has no more use for the file.
    mechanism_.reset();
    // The mechanism was obtained from the service, so it is released first.
    dbService_.reset();
    // A failed deletion is ignored. A later worker's RemoveLeftPlainConfigs removes such a file
    // once this process has ended.
    if (!plainConfig_.empty()) (void)DeleteFileUtf8(plainConfig_);
}

int TDKDJManager::InitSqlite() {
    const std::string configFile = clientFolder_ + client::kDatabaseConfig;
    if (!FileExists(configFile)) {
        Log(configFile + kTextNoFile);
        return -1;
    }
    // A file of this call alone, made new (never one that was there), removed by the destructor
    // on every path: workers side by side neither read nor delete each other's.
    const std::string plainFolder = clientFolder_ + kPlainConfigFolder;
    // Runs before this call makes its own file, and removes only files whose maker has ended.
    RemoveLeftPlainConfigs(plainFolder);
    std::string framed;
    std::string plain;
    // A failed read, a checksum or decipher failure, or empty plain text ends with -1 before any
    // plain file exists.
    if (!LoadFileToString(configFile, framed) || DecryptFramedText(framed, kClientFileKey, plain) != kCipherOk ||
        plain.empty()) {
        return -1;
    }
    // From here plainConfig_ names the file, so the destructor deletes it on every later failure
    // path too.
    plainConfig_ = CreateUniqueFile(plainFolder, kPlainConfigSuffix, plain);
    if (plainConfig_.empty()) return -1;
    const std::string& plainFile = plainConfig_;

    const std::string libraryFile = clientFolder_ + dbmanager::kLibrary;
    // This check runs even when the library is already loaded.
    if (!FileExists(libraryFile)) {
        Log(libraryFile + kTextNoFile);
        return -1;
    }
    NewDBServiceFn entry = Library().newDBService;
    if (!entry) {
        // A library already loaded without the entry point gives no service either.
        if (!LoadDBManager(libraryFile)) return -1;
        entry = Library().newDBService;
        if (!entry) return -1;
    }
    // The entry point gives the service through the out pointer; a null service ends with -1.
    Guarded("NewDBService", [&] { entry(dbService_.put()); });
    if (!dbService_) return -1;

    UniqueBstr moduleFolder(AllocBstrUtf8(clientFolder_ + kModuleFolder));
    UniqueBstr configPath(AllocBstrUtf8(plainFile));
    const DBBool loaded = Guarded("LoadDBConfig", [&] {
        return dbService_->LoadDBConfig(moduleFolder.get(), configPath.get(), dbmanager::kConfigMode,
                                        dbmanager::kConfigReserved);
    });
    if (!loaded) {
        Log(kTextLoadConfigFailed);
        return -1;
    }

    UniqueBstr connectionName(AllocBstr(dbmanager::kMainConnection));
    const HRESULT got = Guarded("GetMechanism", [&] {
        return dbService_->GetMechanism(connectionName.get(), mechanism_.put());
    });
    // mechanism_ is cleared on failure, so CloseSqlite, which tests it, skips deactivation.
    if (FAILED(got) || !mechanism_) {
        mechanism_.reset();
        Log(kTextNoMechanism);
        return -1;
    }

    try {
        // If activation throws, mechanism_ stays set, so CloseSqlite still tries to deactivate the
        // connection.
        SetConnectionActive(true);
    } catch (const DBLibraryError&) {
        return -1;
    }
    return 0;
}

void TDKDJManager::SetConnectionActive(bool active) {
    // Throws DBLibraryError for a failed call or a null connection. Both callers, InitSqlite and
    // CloseSqlite, catch it.
    UniqueCom<IDBConnection> connection;
    ThrowIfFailed<DBLibraryError>(Guarded("GetConnection", [&] { return mechanism_->GetConnection(connection.put()); }),
                                  "GetConnection");
    CheckObject(connection, "GetConnection");
    ThrowIfFailed<DBLibraryError>(Guarded("SetActive", [&] { return connection->SetActive(active ? 1 : 0); }),
                                  "SetActive");
}

void TDKDJManager::CloseSqlite() noexcept {
    // There is nothing to close when InitSqlite stopped before it got a mechanism. Every error
    // while deactivating is swallowed, so the Closer's destructor never throws.
    if (!mechanism_) return;
    try {
        SetConnectionActive(false);
    } catch (...) {
    }
}

// Requires that InitSqlite returned 0, because mechanism_ is used here without a check.
UniqueCom<IDBQuery> TDKDJManager::NewQuery() {
    UniqueCom<IDBQuery> query;
    ThrowIfFailed<DBLibraryError>(Guarded("NewQuery", [&] { return mechanism_->NewQuery(0, query.put()); }),
                                  "NewQuery");
    CheckObject(query, "NewQuery");
    return query;
}

// Any std::exception while setting the text or opening becomes false, and so does a zero from
// Open.
bool TDKDJManager::OpenQuery(IDBQuery* query, const std::string& sql) {
    try {
        UniqueBstr text(AllocBstrUtf8(sql));
        ThrowIfFailed<DBLibraryError>(Guarded("SetSQL", [&] { return query->SetSQL(text.get()); }), "SetSQL");
        return Guarded("Open", [&] { return query->Open(); }) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDKDJManager::IsDeclare(const std::string& monthCount, std::int32_t companyId) {
    try {
        // The limit comes from the current year and month and the monthCount text. Rows of this
        // company with SBSJ after it count as declarations.
        const std::string since = DeclaredSinceText(Today(), MonthCountOf(monthCount));
        UniqueCom<IDBQuery> query = NewQuery();
        const std::string sql =
            "SELECT * from SBZB where SBSJ > '" + since + "' and KJYWRID = " + std::to_string(companyId);
        UniqueBstr text(AllocBstrUtf8(sql));
        if (!Guarded("OpenSQL", [&] { return query->OpenSQL(text.get()); })) return false;
        // True when at least one row matches. A fault is logged and gives false, and CompanyList
        // then leaves the company out.
        return RecordCount(query.get()) > 0;
    } catch (const std::exception& error) {
        Log(std::string("[TDKDJManager.IsDeclare]") + error.what());
        return false;
    }
}

int TDKDJManager::GetLastSalaryStatus(std::int32_t companyId, std::string& personCount, std::string& tax) {
    // The defaults are set first, so every failure path returns "0" and "0.00". A fault after the
    // person count was read leaves that count in place while tax stays "0.00".
    personCount = "0";
    tax = "0.00";
    try {
        const YearMonth now = Today();
        const std::string sql = "SELECT SDYF, NSRS, SJYNSE FROM SBZB WHERE KJYWRID = " + std::to_string(companyId) +
                                " AND SBBZ=2 AND BBLB='SB0603' AND SDYF >= '" + YearMonthText(AddMonths(now, -11)) +
                                "' AND SDYF <= '" + YearMonthText(now) + "' ORDER BY SDYF DESC";
        UniqueCom<IDBQuery> query = NewQuery();
        UniqueBstr text(AllocBstrUtf8(sql));
        if (!Guarded("OpenSQL", [&] { return query->OpenSQL(text.get()); }) || RecordCount(query.get()) <= 0) {
            return -1;
        }
        First(query.get());
        // The indexes follow the SELECT list: 0 is SDYF, 1 is NSRS and 2 is SJYNSE.
        UniqueCom<IDBField> persons = FieldAt(query.get(), 1);
        personCount = std::to_string(Guarded("AsInteger", [&] { return persons->AsInteger(); }));
        UniqueCom<IDBField> amount = FieldAt(query.get(), 2);
        const double value = Guarded("AsFloat", [&] { return amount->AsFloat(); });
        char formatted[64];
        // Formats with two decimals, so 1234.5 becomes "1234.50".
        std::snprintf(formatted, sizeof formatted, "%.2f", value);
        tax = formatted;
        return 0;
    } catch (const std::exception& error) {
        Log(std::string("[TDKDJManager.GetLastSalaryStatus]") + error.what());
        return -1;
    }
}

Json TDKDJManager::CompanyList() {
    Json result = {{"companyList", Json::array()}};
    UniqueCom<IDBQuery> query = NewQuery();

    std::string areaCode;
    std::int32_t innerVersion = 0;
    const std::string staticConfig = clientFolder_ + client::kStaticConfig;
    // Without the static configuration the area code stays empty, so no area filter applies, and
    // innerver is 0. An area code in the request wins over the file's value, and an InnerVerType
    // that is not a number also gives 0.
    if (FileExists(staticConfig)) {
        areaCode = JsonText(request_, "areaCode");
        if (areaCode.empty()) areaCode = IniReadString(staticConfig, "StaticInfo", "areaCode");
        innerVersion = ParseInt32(IniReadString(staticConfig, "StaticInfo", "InnerVerType")).value_or(0);
    }

    if (!OpenQuery(query.get(),
                   "SELECT A.* from KJYWRXXB A, KJYWRXXBMFB B where A.KJYWRBM = B.KJYWRBM and A.KJYWRID = "
                   "B.KJYWRID and B.YXBZ='1'")) {
        Log(kTextCompanyQueryFailed);
        // On a failed query the answer is the empty list, without a messageCode.
        return result;
    }
    // Filtering needs both the request flag and a non-empty area code.
    const bool filterArea = JsonBool(request_, "filterAreaCode") && !areaCode.empty();
    const std::string monthCount = JsonText(request_, "monthCount");
    Json& list = result["companyList"];
    if (RecordCount(query.get()) > 0) {
        // A library fault inside this loop is not caught here. It leaves CompanyList as
        // DBLibraryError, and the list built so far is lost.
        for (First(query.get()); !Eof(query.get()); Next(query.get())) {
            const std::int32_t companyId = FieldInteger(query.get(), "KJYWRID");
            if (filterArea && LeftOutByArea(areaCode, FieldText(query.get(), "ZGSWJG"))) continue;
            // When monthCount is given, each company costs an extra query, and an IsDeclare
            // failure also drops the company.
            if (!monthCount.empty() && !IsDeclare(monthCount, companyId)) continue;

            Json item = Json::object();
            for (const ItemColumn& text : kItemTexts) {
                std::string value = FieldText(query.get(), text.column);
                if (std::string_view(text.key) == "nsrsbh") value = UpperAscii(std::move(value));
                item[text.key] = value;
            }
            UniqueCom<IDBField> registered = FieldOf(query.get(), "DJRQ");
            item["djrq"] = RegistrationDateText(Guarded("AsDateTime", [&] { return registered->AsDateTime(); }));
            item["jdxzdm"] = FieldText(query.get(), "JDXZDM");
            item["innerver"] = innerVersion;
            std::string persons, tax;
            (void)GetLastSalaryStatus(companyId, persons, tax);
            item["nsrs"] = persons;
            item["se"] = tax;
            list.push_back(std::move(item));
        }
    }
    return result;
}

Json TDKDJManager::SalaryMonths() {
    Json result = {{"lastSdyf", ""}};
    UniqueCom<IDBQuery> query = NewQuery();
    std::string item = JsonText(request_, "sdxm");
    // When sdxm is absent or empty, "0101" is used.
    if (item.empty()) item = "0101";
    const std::string taxpayer = JsonText(request_, "nsrsbh");
    if (taxpayer.empty()) {
        // A missing nsrsbh answers with the parameter fault, lastSdyf still empty and no
        // hasZCGZXJ.
        SetAnswer(result, results::kParameterFault);
        return result;
    }
    const std::string sql =
        "SELECT distinct(SDYF) from ZCGZXJMXB a, KJYWRXXB b where a.KJYWRID = b.KJYWRID and KJYWRBM='" +
        SqlQuoted(taxpayer) + "' and SDXM='" + SqlQuoted(item) + "' ORDER BY SDYF DESC";
    if (!OpenQuery(query.get(), sql)) {
        SetAnswer(result, results::kQueryFailed);
        Log(kTextCompanyQueryFailed);
        return result;
    }
    const std::string asked = JsonText(request_, "sdyf");
    bool found = false;
    if (RecordCount(query.get()) > 0) {
        for (First(query.get()); !Eof(query.get()); Next(query.get())) {
            const std::string month = FieldText(query.get(), "SDYF");
            // Example: months c > b > a arrive in that order and the asked month is b. c is
            // neither less nor equal. b sets found. a is less, so it becomes lastSdyf and the loop
            // stops. With an empty asked month no month is less, so lastSdyf stays empty.
            if (LessUtf16(month, asked)) {
                result["lastSdyf"] = month;
                break;
            }
            // found only sees months met before the first smaller one.
            if (!found) found = month == asked;
        }
    }
    result["hasZCGZXJ"] = found;
    return result;
}

Json TDKDJManager::RegistrationCheck() {
    Json result = Json::object();
    UniqueCom<IDBQuery> query = NewQuery();
    // Matches either identifier. An empty request value is compared as ''.
    const std::string sql =
        "SELECT a.KJYWRBM from KJYWRXXB a, KJYWRXXBMFB b where a.KJYWRBM = b.KJYWRBM and a.KJYWRID = b.KJYWRID "
        "and b.YXBZ='1' and (a.KJYWRBM='" +
        SqlQuoted(JsonText(request_, "nsrsbh")) + "' or a.KJYWRBM='" + SqlQuoted(JsonText(request_, "shxydm")) +
        "')";
    if (!OpenQuery(query.get(), sql)) {
        SetAnswer(result, results::kQueryFailed);
        Log(kTextCompanyQueryFailed);
        return result;
    }
    if (RecordCount(query.get()) != 0) {
        First(query.get());
        // Only the first matching row's code is returned.
        result["nsrsbh"] = FieldText(query.get(), "KJYWRBM");
        result["messageCode"] = kSuccessCode;
        result["message"] = "";
    } else {
        SetAnswer(result, results::kNotRegistered);
        Log(kTextCompanyMissing);
    }
    return result;
}

namespace {

// Create, open, run one query operation, close, free. A library fault inside the operation (and
// outside the places that catch it) leaves as DBLibraryError after the connection was closed.
std::optional<Json> RunEntry(const Json& request, const std::string& clientFolder, Json (TDKDJManager::*operation)()) {
    TDKDJManager manager(clientFolder, request);
    // Declared after the manager, so it is destroyed first. The connection is therefore
    // deactivated before the destructor releases the objects and deletes the plain file, also when
    // the operation throws.
    struct Closer {
        TDKDJManager& manager;
        ~Closer() { manager.CloseSqlite(); }
    } closer{manager};
    // On failure the Closer still runs; it does nothing when no mechanism was obtained.
    if (manager.InitSqlite() != 0) {
        Log(kTextInitFailed);
        return std::nullopt;
    }
    return (manager.*operation)();
}

}  // namespace

std::optional<Json> GetCompanyList(const Json& request, const std::string& clientFolder) {
    return RunEntry(request, clientFolder, &TDKDJManager::CompanyList);
}

std::optional<Json> CheckCompanyRegistered(const Json& request, const std::string& clientFolder) {
    return RunEntry(request, clientFolder, &TDKDJManager::RegistrationCheck);
}

std::optional<Json> GetLastMonthByFilledInSalary(const Json& request, const std::string& clientFolder) {
    return RunEntry(request, clientFolder, &TDKDJManager::SalaryMonths);
}

std::optional<Json> DatabaseAnswer(DatabaseEntry entry, const Json& request, const std::string& clientFolder) {
    try {
        // Only DBLibraryError becomes no answer; any other exception passes to the caller.
        return entry(request, clientFolder);
    } catch (const DBLibraryError& error) {
        Log(std::string("[TDKDJManager]") + error.what());
        return std::nullopt;
    }
}

}  // namespace nelto
