/*
 * Wraps one SQLite connection and its prepared statements so that every failing call throws
 * std::runtime_error carrying SQLite's message. SqliteDb opens the file and hands its handle to
 * each SqliteStatement it prepares. A statement is bound, stepped row by row, read by column, and
 * then reset for reuse. It must be destroyed before its connection closes.
 */
#include "testbed/client/sqlite_db.h"

#include <sqlite3.h>

#include <stdexcept>

namespace nelto::stub {

namespace {

// A null handle means SQLite could not even allocate a connection, so there is no message to
// fetch.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // The byte length is passed because a string_view need not be NUL-terminated.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        Fail(db_, "prepare " + std::string(sql));
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end as soon as Bind
    // returns.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        Fail(db_, "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::BindDouble(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
    return *this;
}

bool SqliteStatement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any code other than ROW or DONE, such as a constraint or busy error, throws. Fail never
    // returns, so no value is needed after it.
    Fail(db_, "step");
}

// Steps to completion and discards any rows, then resets, so the same statement can be bound and
// run again, for example once per insert in a loop.
void SqliteStatement::Run() {
    while (Step()) {
    }
    Reset();
}

void SqliteStatement::Reset() {
    sqlite3_reset(stmt_);
    // Reset alone keeps the old bindings; clearing them makes every unbound parameter NULL on the
    // next run.
    sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    // A NULL column gives a null pointer, which is read here as an empty string.
    if (!text) return {};
    // The length comes from column_bytes, called after column_text, so embedded NUL bytes are
    // kept.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

int SqliteStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string SqliteStatement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

SqliteStatement::ValueType SqliteStatement::Type(int column) const {
    // The enum values are SQLite's type codes 1 to 5, so the cast maps directly.
    return static_cast<ValueType>(sqlite3_column_type(stmt_, column));
}

SqliteDb::SqliteDb(const std::string& path, bool create) {
    // Without create, a missing file fails to open instead of being made.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite may allocate a handle even when opening fails, so the message is taken before
        // that handle is closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("open " + path + ": " + message);
    }
    // Waits up to 5000 ms for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

std::int64_t SqliteDb::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

void SqliteDb::Exec(const std::string& sql) {
    char* error = nullptr;
    // The text may hold several statements, run in turn. The message SQLite allocates must be
    // freed with sqlite3_free before throwing.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace nelto::stub
