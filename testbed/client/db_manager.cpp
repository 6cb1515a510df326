// Stand-in for the withholding client's database library "DBManager.dll" in the client folder.
//
// Implements worker/database/dbmanager_contract.h over SQLite: NewDBService gives a service;
// LoadDBConfig reads the plain configuration (GBK XML) and remembers the <LOCALDB> of every
// <DATABASE> by its <NAME>; the mechanism of a name opens that SQLite file when its connection is
// set active; queries run their statement at once and keep the rows. Values are read back as
// text, integer, floating point or date-time (a text "yyyy-mm-dd[ hh:nn:ss]" as day count).
//
// Tests steer it through "DBManager.scenario.json" beside the library, read at every call (absent
// or not JSON: normal behaviour):
//   {"configFails": true}       LoadDBConfig answers false
//   {"configRaises": true}      LoadDBConfig raises kScenarioExceptionCode
//   {"configDelayMs": N}        LoadDBConfig waits N ms before it reads the file
//   {"noMechanism": true}       no mechanism for any name
//   {"queryFails": true | "text"}   Open/OpenSQL answer false (for every statement, or for those
//                                   containing the text)
//   {"queryRaises": true | "text"}  Open/OpenSQL raise kScenarioExceptionCode instead
//   {"activeRaises": true}      setting the connection active raises kScenarioExceptionCode
//
// Strict about the contract: every text it receives must be a BSTR whose length word matches its
// text; every out variable must be non-NULL and hold NULL; every call must come from the thread
// that made the service; the placeholder slots must never be called; every interface it hands
// out must be released exactly once (objects are kept until unload, so a release too many is
// seen, not a crash). It appends to "DBManager.calls.log" beside the library (UTF-8, CR LF):
//   sql\t<text>                                 each statement given (SetSQL, OpenSQL)
//   LoadDBConfig\t<module folder>\t<file>\t<mode>\t<reserved>
//   violation=<what was wrong>                  a broken rule (the call fails or raises)
//   doubleRelease=<object>                      a Release after the last reference was gone
//   leak=<object>\trefs=<n>                     at unload, per object still referenced
//   unload\tobjects=<n>\tleaks=<n>\tdoubleReleases=<n>   at unload

#include <windows.h>
#include <oleauto.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/client/sqlite_db.h"
#include "worker/database/dbmanager_contract.h"

namespace {

using nelto::Json;
using nelto::stub::SqliteDb;
using nelto::stub::SqliteStatement;

// Raised as a structured exception, not a C++ one, by every scenario key that asks for a raise and
// by AsDateTime, AsFloat and AsInteger when the text is not a number or date.
constexpr DWORD kScenarioExceptionCode = 0xE0C1A0DB;
// Raised only when a placeholder slot is called; other broken rules log a violation and let the
// call fail instead.
constexpr DWORD kViolationExceptionCode = 0xE0C1A0DC;

// Set at DLL_PROCESS_ATTACH, so Beside resolves files in the library's own folder rather than the
// host program's.
HMODULE g_module = nullptr;

// Joins the library's folder with a file name; both the scenario file and the call log are found
// this way.
std::string Beside(const char* name) { return nelto::ExtractFilePath(nelto::ModuleFileName(g_module)) + name; }

// Made once and never destroyed: the report at unload still logs after static destruction.
std::mutex& LogMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Opens, writes and closes the log for each line under the mutex, so lines from several threads
// never interleave. Other processes may read or append meanwhile. A log that cannot be opened
// drops the line without any sign.
void AppendLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(LogMutex());
    const std::wstring path = nelto::Widen(Beside("DBManager.calls.log"));
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Read again on every call so a test can change the behaviour between two calls. A missing file,
// unreadable text or JSON that is not an object all give an empty object, which turns every key
// off.
Json Scenario() {
    std::ifstream in(nelto::Widen(Beside("DBManager.scenario.json")).c_str(), std::ios::binary);
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    return nelto::ParseJsonObject(text.str()).value_or(Json::object());
}

// Whether a scenario key applies to a statement: true for all, a text for those containing it.
bool Matches(const Json& scenario, const char* key, const std::string& sql) {
    // A key that is absent never matches.
    const Json* value = nelto::JsonFind(scenario, key);
    if (!value) return false;
    // A text value matches by case-sensitive substring: "queryFails":"UPDATE" fails only
    // statements containing UPDATE. An empty text is found in every statement.
    if (value->is_string()) return sql.find(value->get<std::string>()) != std::string::npos;
    return nelto::JsonBool(scenario, key);
}

// RaiseException is given no flags, so a handler could resume after it; abort keeps the function
// from returning if that happens.
[[noreturn]] void Raise(DWORD code) {
    RaiseException(code, 0, 0, nullptr);
    std::abort();
}

// Only logs: the caller decides whether the call then fails, returns an error or carries on.
void Violation(const std::string& what) { AppendLog("violation=" + what); }

// A real BSTR: the length word in front counts exactly the characters up to the first zero.
bool IsRealBstr(BSTR text) {
    // The length prefix is a byte count stored just before the characters. SysAllocString(L"abc")
    // stores 6, and 6 / 2 equals wcslen 3. A plain wide literal, or a BSTR with an embedded zero,
    // fails this test.
    if (!text) return false;
    const UINT bytes = reinterpret_cast<const UINT*>(text)[-1];
    return bytes % 2 == 0 && bytes / 2 == std::wcslen(text);
}

// The text of a BSTR argument; a violation when it is none.
bool TakeText(BSTR text, const char* method, std::string& out) {
    // A text that fails the check is logged as a violation, and out is left unchanged.
    if (!IsRealBstr(text)) {
        Violation(std::string(method) + ": text is not a BSTR");
        return false;
    }
    // The length comes from SysStringLen rather than the terminating zero, although IsRealBstr has
    // already made the two agree.
    out = nelto::Narrow(std::wstring_view(text, SysStringLen(text)));
    return true;
}

template <typename T>
bool CheckOut(T** out, const char* method) {
    // A NULL out pointer and an out variable that already holds something are both logged, and the
    // caller then fails with E_POINTER or E_INVALIDARG.
    if (!out) {
        Violation(std::string(method) + ": out parameter is NULL");
        return false;
    }
    if (*out) {
        Violation(std::string(method) + ": out variable does not hold NULL");
        return false;
    }
    return true;
}

// Everything handed out, kept until unload.
class TrackedObject;
// Each constructed object is added here and never removed, so ReportAtUnload sees every object
// handed out in the process. doubleReleases counts releases after the count reached zero.
struct Registry {
    std::mutex mutex;
    std::vector<TrackedObject*> objects;
    int doubleReleases = 0;
};
Registry& Objects() {
    static Registry* registry = new Registry;  // outlives static destruction; freed at unload
    return *registry;
}

// Base of every handed-out interface. The count starts at 1 because each object is returned to its
// caller already holding one reference. Release never deletes, so a call or release after the last
// reference still reaches a live object and is recorded.
class TrackedObject {
public:
    // The thread is the service's creating thread, passed down from object to object, so every
    // object of one service checks against the same thread.
    TrackedObject(std::string name, DWORD thread) : name_(std::move(name)), thread_(thread) {
        std::lock_guard<std::mutex> lock(Objects().mutex);
        Objects().objects.push_back(this);
    }
    virtual ~TrackedObject() = default;
    TrackedObject(const TrackedObject&) = delete;
    TrackedObject& operator=(const TrackedObject&) = delete;

    const std::string& name() const { return name_; }
    LONG refs() const { return refs_; }

protected:
    // Every method starts here: the calling thread must be the service's.
    void Enter(const char* method) const {
        // The violation is logged, and the method then runs on as normal.
        if (GetCurrentThreadId() != thread_) {
            Violation(name_ + "." + method + ": called on thread " + std::to_string(GetCurrentThreadId()) +
                      ", not on the service's thread " + std::to_string(thread_));
        }
        // Catches a call on an object whose count has reached zero, including an AddRef that would
        // revive it.
        if (refs_ <= 0) Violation(name_ + "." + method + ": called after its last release");
    }
    ULONG DoAddRef() {
        Enter("AddRef");
        return static_cast<ULONG>(++refs_);
    }
    ULONG DoRelease() {
        // Unlike Enter, this does not stop at a zero count: it tallies the extra release and
        // returns 0 instead of letting the count go negative.
        if (GetCurrentThreadId() != thread_) Violation(name_ + ".Release: called on another thread");
        if (refs_ <= 0) {
            AppendLog("doubleRelease=" + name_);
            std::lock_guard<std::mutex> lock(Objects().mutex);
            ++Objects().doubleReleases;
            return 0;
        }
        return static_cast<ULONG>(--refs_);
    }
    // Logs first so the calls log names the slot before the exception unwinds the caller.
    [[noreturn]] void Reserved(int slot) const {
        Violation(name_ + ": placeholder slot " + std::to_string(slot) + " called");
        Raise(kViolationExceptionCode);
    }
    DWORD thread() const { return thread_; }

private:
    std::string name_;
    DWORD thread_;
    LONG refs_ = 1;
};

// QueryInterface yields only IUnknown and adds the reference it hands out. Every other IID gets
// E_NOINTERFACE with *out set to NULL. Enter runs before the NULL check, so even a bad call on a
// released object is logged.
#define STUB_UNKNOWN                                                                   \
    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {               \
        Enter("QueryInterface");                                                       \
        if (!out) return E_POINTER;                                                    \
        *out = nullptr;                                                                \
        if (iid != IID_IUnknown) return E_NOINTERFACE;                                 \
        *out = static_cast<IUnknown*>(this);                                           \
        DoAddRef();                                                                    \
        return S_OK;                                                                   \
    }                                                                                  \
    ULONG __stdcall AddRef() override { return DoAddRef(); }                           \
    ULONG __stdcall Release() override { return DoRelease(); }

// Gives each placeholder slot of the contract, by number, a body that logs and raises
// kViolationExceptionCode.
#define STUB_RESERVED(n) \
    void __stdcall Reserved##n() override { Reserved(n); }

// One value of a result row.
struct Value {
    // Only the member that matches type is filled by Query::Run. A NULL value keeps all the
    // defaults, and a blob is stored in text.
    SqliteStatement::ValueType type = SqliteStatement::kNull;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
};

// The open database of a connection, shared by the connection and its queries.
struct ConnectionState {
    // path comes from the config's <LOCALDB>. db is null while the connection is inactive.
    std::string path;
    std::unique_ptr<SqliteDb> db;
};

// Days from 1899-12-30 to a civil date.
double DayCount(int y, unsigned m, unsigned d) {
    // Counts March-based years so that the leap day falls at the end of the year. Trace for
    // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080. Then 4*146097 + 135080 -
    // 719468 = 0 days from 1970-01-01, and adding 25569 gives 25569.
    y -= m <= 2;
    // Floors the division for negative years so that eras stay 400 years long before year 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Check for 1899-12-30: era 4, yoe 299, doy 304, doe 109511, and 584388 + 109511 - 719468 +
    // 25569 = 0.
    return static_cast<double>(era * 146097 + static_cast<int>(doe) - 719468 + 25569);
}

// A snapshot of one value, copied from the Fields that made it. It does not change when the query
// moves on or runs again.
class Field final : public IDBField, public TrackedObject {
public:
    Field(std::string column, Value value, DWORD thread)
        : TrackedObject("Field(" + column + ")", thread), value_(std::move(value)) {}
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5) STUB_RESERVED(6) STUB_RESERVED(7) STUB_RESERVED(8)

    double __stdcall AsDateTime() override {
        Enter("AsDateTime");
        switch (value_.type) {
        // Numeric values are taken as day counts already, and NULL is day 0.
        case SqliteStatement::kNull: return 0;
        case SqliteStatement::kInteger: return static_cast<double>(value_.integer);
        case SqliteStatement::kFloat: return value_.real;
        default: break;
        }
        if (value_.text.empty()) return 0;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // Accepts "yyyy-mm-dd" (3 fields) or a full "yyyy-mm-dd hh:nn:ss" (6). "2020-01-02 10:30"
        // reads 5 fields and raises, and so does any text without a date at its start.
        const int n = std::sscanf(value_.text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        if (n != 3 && n != 6) Raise(kScenarioExceptionCode);  // not a date: the library raises
        // The time of day counts away from day 0: 1899-12-29 06:00 is -1.25.
        const double day = DayCount(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
        // For 2020-01-02 12:00:00: 43200 / 86400 = 0.5 of a day.
        const double time = (h * 3600 + mi * 60 + s) / 86400.0;
        return day < 0 ? day - time : day + time;
    }
    double __stdcall AsFloat() override {
        Enter("AsFloat");
        switch (value_.type) {
        case SqliteStatement::kNull: return 0;
        case SqliteStatement::kInteger: return static_cast<double>(value_.integer);
        case SqliteStatement::kFloat: return value_.real;
        default: break;
        }
        char* end = nullptr;
        // The whole text must be consumed: "1.5" gives 1.5, while "1.5x" and the empty text raise.
        // strtod skips leading blanks but not trailing ones.
        const double v = std::strtod(value_.text.c_str(), &end);
        if (value_.text.empty() || *end) Raise(kScenarioExceptionCode);
        return v;
    }
    std::int32_t __stdcall AsInteger() override {
        Enter("AsInteger");
        switch (value_.type) {
        case SqliteStatement::kNull: return 0;
        case SqliteStatement::kInteger: return static_cast<std::int32_t>(value_.integer);
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2. A stored integer beyond
        // 32 bits is narrowed as well.
        case SqliteStatement::kFloat: return static_cast<std::int32_t>(value_.real);
        default: break;
        }
        char* end = nullptr;
        // Decimal only. "12" gives 12, while "0x10" and "12 " raise because characters are left
        // over.
        const long v = std::strtol(value_.text.c_str(), &end, 10);
        if (value_.text.empty() || *end) Raise(kScenarioExceptionCode);
        return static_cast<std::int32_t>(v);
    }
    // Each call allocates a new BSTR for *text. NULL yields an empty string rather than a NULL
    // BSTR.
    HRESULT __stdcall AsString(BSTR* text) override {
        Enter("AsString");
        if (!CheckOut(text, "Field.AsString")) return E_POINTER;
        std::string value;
        switch (value_.type) {
        case SqliteStatement::kNull: break;
        case SqliteStatement::kInteger: value = std::to_string(value_.integer); break;
        case SqliteStatement::kFloat: {
            char buffer[64];
            // Fifteen significant digits: 0.1 prints as "0.1", and 1e20 prints as "1e+20".
            std::snprintf(buffer, sizeof buffer, "%.15g", value_.real);
            value = buffer;
            break;
        }
        default: value = value_.text; break;
        }
        *text = SysAllocString(nelto::Widen(value).c_str());
        return S_OK;
    }

private:
    Value value_;
};

// Holds a copy of one row and its column names. Each FieldBy* call makes a new Field, so the
// caller must release every one it gets.
class Fields final : public IDBFields, public TrackedObject {
public:
    Fields(std::vector<std::string> names, std::vector<Value> row, DWORD thread)
        : TrackedObject("Fields", thread), names_(std::move(names)), row_(std::move(row)) {}
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5)

    HRESULT __stdcall FieldByIndex(std::int32_t index, IDBField** field) override {
        Enter("FieldByIndex");
        if (!CheckOut(field, "Fields.FieldByIndex")) return E_POINTER;
        // Negative indexes and indexes from the row's width upward are refused with a violation
        // rather than clamped.
        if (index < 0 || static_cast<std::size_t>(index) >= row_.size()) {
            Violation("Fields.FieldByIndex: no column " + std::to_string(index));
            return E_INVALIDARG;
        }
        *field = new Field(names_[static_cast<std::size_t>(index)], row_[static_cast<std::size_t>(index)], thread());
        return S_OK;
    }
    HRESULT __stdcall FieldByName(BSTR name, IDBField** field) override {
        Enter("FieldByName");
        std::string wanted;
        // A bad name and a bad out variable give the same E_INVALIDARG. Both are checked before
        // any column is searched.
        if (!TakeText(name, "Fields.FieldByName", wanted) || !CheckOut(field, "Fields.FieldByName")) {
            return E_INVALIDARG;
        }
        for (std::size_t i = 0; i < names_.size(); ++i) {
            // Case-insensitive, and the first of two equally named columns wins: "name" finds
            // "NAME".
            if (lstrcmpiA(names_[i].c_str(), wanted.c_str()) == 0) {
                *field = new Field(names_[i], row_[i], thread());
                return S_OK;
            }
        }
        Violation("Fields.FieldByName: no column " + wanted);
        return E_INVALIDARG;
    }

private:
    std::vector<std::string> names_;
    std::vector<Value> row_;
};

// Runs its statement and keeps all rows in memory. position_ walks them: First resets it, Next
// advances it, Eof reports the end, and GetFields copies the current row. Queries share the
// database of their mechanism's connection, so they can run only after a connection of that
// mechanism is active.
class Query final : public IDBQuery, public TrackedObject {
public:
    Query(std::shared_ptr<ConnectionState> connection, DWORD thread)
        : TrackedObject("Query", thread), connection_(std::move(connection)) {}
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5) STUB_RESERVED(6) STUB_RESERVED(7) STUB_RESERVED(8)
    STUB_RESERVED(10) STUB_RESERVED(11) STUB_RESERVED(12)
    STUB_RESERVED(14) STUB_RESERVED(15) STUB_RESERVED(16) STUB_RESERVED(17) STUB_RESERVED(18) STUB_RESERVED(19)
    STUB_RESERVED(21) STUB_RESERVED(22) STUB_RESERVED(23) STUB_RESERVED(26) STUB_RESERVED(27)
    STUB_RESERVED(29) STUB_RESERVED(31)

    std::int32_t __stdcall RecordCount() override {
        Enter("RecordCount");
        // Every row is fetched in Run, so the count is exact at once. It is 0 before any run and
        // after a failed one.
        return static_cast<std::int32_t>(rows_.size());
    }
    HRESULT __stdcall GetFields(IDBFields** fields) override {
        Enter("GetFields");
        if (!CheckOut(fields, "Query.GetFields")) return E_POINTER;
        // Refused both past the last row and on an empty result, where position 0 is already at
        // the end.
        if (position_ >= rows_.size()) {
            Violation("Query.GetFields: no current row");
            return E_FAIL;
        }
        *fields = new Fields(names_, rows_[position_], thread());
        return S_OK;
    }
    HRESULT __stdcall SetSQL(BSTR sql) override {
        Enter("SetSQL");
        // Stores the text for a later Open. A rejected text leaves the previous statement in sql_.
        if (!TakeText(sql, "Query.SetSQL", sql_)) return E_INVALIDARG;
        AppendLog("sql\t" + sql_);
        return S_OK;
    }
    DBBool __stdcall Open() override {
        Enter("Open");
        return Run();
    }
    DBBool __stdcall OpenSQL(BSTR sql) override {
        Enter("OpenSQL");
        // Replaces the stored statement and runs it at once; a text that is not a BSTR runs
        // nothing and answers false.
        if (!TakeText(sql, "Query.OpenSQL", sql_)) return 0;
        AppendLog("sql\t" + sql_);
        return Run();
    }
    DBBool __stdcall Eof() override {
        Enter("Eof");
        return position_ >= rows_.size();
    }
    HRESULT __stdcall First() override {
        Enter("First");
        position_ = 0;
        return S_OK;
    }
    HRESULT __stdcall Next() override {
        Enter("Next");
        // Next at Eof is a violation, so a loop must test Eof before each Next.
        if (position_ >= rows_.size()) {
            Violation("Query.Next: past the last row");
            return E_FAIL;
        }
        ++position_;
        return S_OK;
    }

private:
    DBBool Run() {
        // Results are cleared before the scenario is checked, so a failed or raised run leaves the
        // query empty and Eof true.
        rows_.clear();
        names_.clear();
        position_ = 0;
        const Json scenario = Scenario();
        // Raising is checked before failing, so a statement matched by both raises.
        if (Matches(scenario, "queryRaises", sql_)) Raise(kScenarioExceptionCode);
        if (Matches(scenario, "queryFails", sql_)) return 0;
        // Set only by an earlier SetActive(true) on a connection of the same mechanism;
        // SetActive(false) clears it again for every query sharing the state.
        if (!connection_->db) {
            Violation("Query.Open: the connection is not active");
            return 0;
        }
        try {
            SqliteStatement statement = connection_->db->Prepare(sql_);
            // Column names are taken before stepping, so a statement with no rows still reports
            // its columns.
            for (int i = 0; i < statement.ColumnCount(); ++i) names_.push_back(statement.ColumnName(i));
            while (statement.Step()) {
                std::vector<Value> row;
                for (int i = 0; i < statement.ColumnCount(); ++i) {
                    Value value;
                    value.type = statement.Type(i);
                    if (value.type == SqliteStatement::kInteger) value.integer = statement.Int(i);
                    if (value.type == SqliteStatement::kFloat) value.real = statement.Double(i);
                    if (value.type == SqliteStatement::kText || value.type == SqliteStatement::kBlob) {
                        value.text = statement.Text(i);
                    }
                    row.push_back(std::move(value));
                }
                rows_.push_back(std::move(row));
            }
        } catch (const std::exception& error) {
            // A prepare or step error is logged as sqlError, not as a violation, and the query
            // answers false with no rows.
            AppendLog(std::string("sqlError\t") + error.what());
            rows_.clear();
            return 0;
        }
        return 1;
    }

    std::shared_ptr<ConnectionState> connection_;
    std::string sql_;
    std::vector<std::string> names_;
    std::vector<std::vector<Value>> rows_;
    std::size_t position_ = 0;
};

// Shares its ConnectionState with the mechanism and with every query the mechanism makes, so
// activating one connection opens the file for all of them.
class Connection final : public IDBConnection, public TrackedObject {
public:
    Connection(std::shared_ptr<ConnectionState> state, DWORD thread)
        : TrackedObject("Connection", thread), state_(std::move(state)) {}
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5) STUB_RESERVED(6) STUB_RESERVED(7) STUB_RESERVED(8)
    STUB_RESERVED(9) STUB_RESERVED(10) STUB_RESERVED(11) STUB_RESERVED(12) STUB_RESERVED(13)
    STUB_RESERVED(14) STUB_RESERVED(15) STUB_RESERVED(16)

    HRESULT __stdcall SetActive(DBBool active) override {
        Enter("SetActive");
        // Both directions are logged before any scenario check, so a raised activation still
        // appears in the log.
        AppendLog(std::string("SetActive\t") + (active ? "1" : "0"));
        if (!active) {
            // Closes the file at once, even while queries of this mechanism still hold the shared
            // state.
            state_->db.reset();
            return S_OK;
        }
        if (nelto::JsonBool(Scenario(), "activeRaises")) Raise(kScenarioExceptionCode);
        // Opening is done once: a second activation keeps the open database instead of reopening
        // it.
        if (state_->db) return S_OK;
        try {
            // The database stays null if opening fails, so queries then log "not active".
            state_->db = std::make_unique<SqliteDb>(state_->path, false);
        } catch (const std::exception& error) {
            AppendLog(std::string("sqlError\t") + error.what());
            return E_FAIL;
        }
        return S_OK;
    }

private:
    std::shared_ptr<ConnectionState> state_;
};

// One per GetMechanism call, each with a fresh ConnectionState, so two mechanisms for the same
// name open the file separately.
class Mechanism final : public IDBMechanism, public TrackedObject {
public:
    Mechanism(const std::string& name, std::string path, DWORD thread)
        : TrackedObject("Mechanism(" + name + ")", thread), state_(std::make_shared<ConnectionState>()) {
        state_->path = std::move(path);
    }
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5) STUB_RESERVED(6) STUB_RESERVED(7) STUB_RESERVED(8)
    STUB_RESERVED(9) STUB_RESERVED(10)
    STUB_RESERVED(12) STUB_RESERVED(13) STUB_RESERVED(14) STUB_RESERVED(15) STUB_RESERVED(16)
    STUB_RESERVED(17) STUB_RESERVED(18) STUB_RESERVED(19) STUB_RESERVED(20) STUB_RESERVED(21)
    STUB_RESERVED(22) STUB_RESERVED(23) STUB_RESERVED(24) STUB_RESERVED(25) STUB_RESERVED(26)
    STUB_RESERVED(27) STUB_RESERVED(28) STUB_RESERVED(29) STUB_RESERVED(30) STUB_RESERVED(31)
    STUB_RESERVED(32)

    HRESULT __stdcall GetConnection(IDBConnection** connection) override {
        Enter("GetConnection");
        if (!CheckOut(connection, "Mechanism.GetConnection")) return E_POINTER;
        *connection = new Connection(state_, thread());
        return S_OK;
    }
    HRESULT __stdcall NewQuery(std::int32_t kind, IDBQuery** query) override {
        Enter("NewQuery");
        if (!CheckOut(query, "Mechanism.NewQuery")) return E_POINTER;
        // Only kind 0 is accepted; any other value is logged and refused before a query is made.
        if (kind != 0) {
            Violation("Mechanism.NewQuery: kind " + std::to_string(kind));
            return E_INVALIDARG;
        }
        *query = new Query(state_, thread());
        return S_OK;
    }

private:
    std::shared_ptr<ConnectionState> state_;
};

// Root object created by NewDBService. LoadDBConfig fills the name-to-file map that GetMechanism
// consults, so a mechanism can only be had after a successful load.
class Service final : public IDBService, public TrackedObject {
public:
    explicit Service(DWORD thread) : TrackedObject("Service", thread) {}
    STUB_UNKNOWN
    STUB_RESERVED(3) STUB_RESERVED(4) STUB_RESERVED(5) STUB_RESERVED(6) STUB_RESERVED(7) STUB_RESERVED(8)
    STUB_RESERVED(9)
    STUB_RESERVED(11) STUB_RESERVED(12) STUB_RESERVED(13) STUB_RESERVED(14) STUB_RESERVED(15)
    STUB_RESERVED(16) STUB_RESERVED(17) STUB_RESERVED(18) STUB_RESERVED(19) STUB_RESERVED(20)
    STUB_RESERVED(21) STUB_RESERVED(22)

    HRESULT __stdcall GetMechanism(BSTR connectionName, IDBMechanism** mechanism) override {
        Enter("GetMechanism");
        std::string name;
        if (!TakeText(connectionName, "Service.GetMechanism", name) ||
            !CheckOut(mechanism, "Service.GetMechanism")) {
            return E_INVALIDARG;
        }
        // Success without an object: for an unknown name, or under noMechanism, *mechanism stays
        // NULL while the result is S_OK, so a caller must test the pointer, not the HRESULT.
        if (nelto::JsonBool(Scenario(), "noMechanism")) return S_OK;
        const auto found = databases_.find(name);
        if (found == databases_.end()) return S_OK;
        *mechanism = new Mechanism(name, found->second, thread());
        return S_OK;
    }

    DBBool __stdcall LoadDBConfig(BSTR moduleFolder, BSTR configFile, std::int32_t mode,
                                  std::int32_t reserved) override {
        Enter("LoadDBConfig");
        std::string folder, file;
        if (!TakeText(moduleFolder, "Service.LoadDBConfig", folder) ||
            !TakeText(configFile, "Service.LoadDBConfig", file)) {
            return 0;
        }
        AppendLog("LoadDBConfig\t" + folder + "\t" + file + "\t" + std::to_string(mode) + "\t" +
                  std::to_string(reserved));
        // Arguments other than the contract's fixed values are refused before any scenario key is
        // read.
        if (mode != nelto::dbmanager::kConfigMode || reserved != nelto::dbmanager::kConfigReserved) {
            Violation("Service.LoadDBConfig: arguments " + std::to_string(mode) + ", " + std::to_string(reserved));
            return 0;
        }
        // The scenario is read once for each key. A file changed between these reads can mix
        // settings within one call.
        if (nelto::JsonBool(Scenario(), "configRaises")) Raise(kScenarioExceptionCode);
        if (nelto::JsonBool(Scenario(), "configFails")) return 0;
        const Json scenario = Scenario();
        // Only a non-negative integer delays the load; a negative number or a text is ignored.
        if (const Json* delay = nelto::JsonFind(scenario, "configDelayMs"); delay && delay->is_number_unsigned()) {
            Sleep(delay->get<DWORD>());
        }
        std::ifstream in(nelto::Widen(file).c_str(), std::ios::binary);
        // An unreadable file answers false and leaves the earlier map in place. A file that is
        // read replaces it entirely.
        if (!in) return 0;
        std::stringstream bytes;
        bytes << in.rdbuf();
        databases_ = ParseConfig(FromGbk(bytes.str()));
        // A file without any named <DATABASE> counts as a failed load.
        return databases_.empty() ? 0 : 1;
    }

private:
    static std::string FromGbk(const std::string& bytes) {
        // Code page 936 is GBK. The first call measures the wide length, and the second converts
        // into a buffer of that size.
        const int n = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
        return nelto::Narrow(wide);
    }
    static std::string Unescape(std::string text) {
        static const std::pair<const char*, const char*> entities[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
        for (const auto& [entity, plain] : entities) {
            for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
                text.replace(at, std::strlen(entity), plain);
            }
        }
        return text;
    }
    static std::string Element(const std::string& xml, const std::string& tag) {
        // Only the first element of that tag is used. A missing open or close tag gives an empty
        // text, not an error.
        const std::string open = "<" + tag + ">", close = "</" + tag + ">";
        const auto start = xml.find(open);
        if (start == std::string::npos) return {};
        const auto end = xml.find(close, start);
        if (end == std::string::npos) return {};
        return Unescape(xml.substr(start + open.size(), end - start - open.size()));
    }
    // <DATABASE> blocks: <NAME> to <LOCALDB>.
    static std::map<std::string, std::string> ParseConfig(const std::string& xml) {
        std::map<std::string, std::string> result;
        // A block without a closing tag ends the scan, so any <DATABASE> after it is ignored.
        for (std::size_t at = xml.find("<DATABASE>"); at != std::string::npos; at = xml.find("<DATABASE>", at + 1)) {
            const auto end = xml.find("</DATABASE>", at);
            if (end == std::string::npos) break;
            const std::string block = xml.substr(at, end - at);
            const std::string name = Element(block, "NAME");
            // A later block with the same NAME overrides an earlier one. A block without <LOCALDB>
            // maps its name to an empty path.
            if (!name.empty()) result[name] = Element(block, "LOCALDB");
        }
        return result;
    }

    std::map<std::string, std::string> databases_;
};

// Counts objects whose count is still above zero as leaks. Each leak is logged with its count, and
// then a single summary line follows.
void ReportAtUnload() {
    Registry& registry = Objects();
    int leaks = 0;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        count = registry.objects.size();
        for (TrackedObject* object : registry.objects) {
            if (object->refs() > 0) {
                ++leaks;
                AppendLog("leak=" + object->name() + "\trefs=" + std::to_string(object->refs()));
            }
        }
    }
    AppendLog("unload\tobjects=" + std::to_string(count) + "\tleaks=" + std::to_string(leaks) +
              "\tdoubleReleases=" + std::to_string(registry.doubleReleases));
}

}  // namespace

// Records the calling thread as the thread for every object made from this service. A bad out
// parameter leaves *service untouched and creates nothing.
extern "C" void __stdcall NewDBService(IDBService** service) {
    if (!CheckOut(service, "NewDBService")) return;
    *service = new Service(GetCurrentThreadId());
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Must be set before any file lookup, because Beside reads it.
        g_module = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        // The one report of what the caller left referenced or released too often.
        ReportAtUnload();
    }
    return TRUE;
}
