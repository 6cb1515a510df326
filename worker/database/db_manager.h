#pragma once
// The client's own database read through the client's database library "DBManager.dll", the way
// the client opens it (its deciphered configuration, the connection "RODUDMainCon").
//
// Threading: one thread. The library, once loaded, stays loaded for the life of the process and
// is used by one manager at a time, on the thread that made the manager's service.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json_util.h"
#include "common/win/com.h"
#include "worker/database/dbmanager_contract.h"

namespace nelto {

// A call into the database library failed outside the places that handle it: a structured
// exception left the library, or it gave no object where one was due. The entries let it leave,
// after the connection was closed; the caller turns it into its result.
class DBLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each entry opens the database of clientFolder (a folder its caller checked, with trailing
// backslash), runs one query operation with the request's values and closes it again. No object
// when the database does not open. May throw DBLibraryError (see above).
std::optional<Json> GetCompanyList(const Json& request, const std::string& clientFolder);
std::optional<Json> CheckCompanyRegistered(const Json& request, const std::string& clientFolder);
std::optional<Json> GetLastMonthByFilledInSalary(const Json& request, const std::string& clientFolder);

// One of the entries above with a fault of the library taken as no object (the fault logged):
// for callers that answer both the same way.
using DatabaseEntry = std::optional<Json> (*)(const Json& request, const std::string& clientFolder);
std::optional<Json> DatabaseAnswer(DatabaseEntry entry, const Json& request, const std::string& clientFolder);

// Loads the library once per process (any later call succeeds at once, whatever path it names)
// and looks up its entry point. False when the file is missing, does not load or lacks the entry.
[[nodiscard]] bool LoadDBManager(const std::string& path);

// One session with the client's database: made, opened, used for one query operation, closed and
// freed by one entry call.
class TDKDJManager {
public:
    TDKDJManager(std::string clientFolder, Json request);
    // Releases the mechanism and the service, and removes the deciphered configuration this
    // manager wrote (it holds the database's passwords in plain text). A worker ended before
    // this leaves its file; the next manager in that folder removes it (InitSqlite).
    ~TDKDJManager();
    TDKDJManager(const TDKDJManager&) = delete;
    TDKDJManager& operator=(const TDKDJManager&) = delete;

    // 0 when the connection "RODUDMainCon" is open, -1 otherwise (the reason logged).
    [[nodiscard]] int InitSqlite();
    // Sets the connection inactive; failures are ignored.
    void CloseSqlite() noexcept;
    // Sets the text and opens; false when the statement did not run or the library faulted.
    [[nodiscard]] bool OpenQuery(IDBQuery* query, const std::string& sql);
    // Whether the company has a declaration since the first day of the month monthCount - 1
    // months back (MonthCountOf: at most kMaxMonthCount; below 1 or no number counts as 1).
    [[nodiscard]] bool IsDeclare(const std::string& monthCount, std::int32_t companyId);
    // Person count and tax of the company's latest declaration of the last twelve months; 0 when
    // one was found, else -1 with "0" and "0.00".
    int GetLastSalaryStatus(std::int32_t companyId, std::string& personCount, std::string& tax);

    // The query operations.
    Json CompanyList();
    Json SalaryMonths();
    Json RegistrationCheck();

private:
    UniqueCom<IDBQuery> NewQuery();
    void SetConnectionActive(bool active);

    std::string clientFolder_;
    UniqueCom<IDBService> dbService_;
    UniqueCom<IDBMechanism> mechanism_;
    Json request_;
    std::string plainConfig_;  // the deciphered configuration of this manager, once made
};

}  // namespace nelto
