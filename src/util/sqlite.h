// A small RAII layer over SQLite: a connection, prepared statements with positional
// parameters (every value is bound, never pasted into the SQL text) and typed column reads
// that fail instead of guessing. It knows nothing about the library's tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// One value bound to a positional parameter (?1, ?2, …). Absent optionals bind NULL.
class Param {
public:
    Param(std::nullptr_t) {}
    Param(std::int64_t value) : value_(value) {}
    Param(int value) : value_(static_cast<std::int64_t>(value)) {}
    Param(bool value) : value_(static_cast<std::int64_t>(value ? 1 : 0)) {}
    Param(std::string_view value) : value_(value) {}
    Param(const std::string& value) : value_(std::string_view(value)) {}
    Param(const char* value) : value_(std::string_view(value)) {}
    Param(const std::optional<std::string>& value) {
        if (value) value_ = std::string_view(*value);
    }
    Param(const std::optional<std::int64_t>& value) {
        if (value) value_ = *value;
    }

    const std::variant<std::nullptr_t, std::int64_t, std::string_view>& value() const { return value_; }

private:
    std::variant<std::nullptr_t, std::int64_t, std::string_view> value_ = nullptr;
};

// The current row of a statement, read by column position.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    Result<std::int64_t> i64(int column) const;
    Result<std::optional<std::int64_t>> optional_i64(int column) const;
    // Booleans are integers; any non-zero value is true.
    Result<bool> flag(int column) const;
    Result<std::string> text(int column) const;
    // The same checks as text(), without a copy: valid until the statement moves on.
    Result<std::string_view> text_view(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    bool is_null(int column) const;

private:
    std::string type_error(int column) const;
    sqlite3_stmt* stmt_;
};

// A prepared statement. Owned statements are finalized on destruction; statements lent by
// the connection's cache are reset and cleared instead, ready for the next use.
class Statement {
public:
    Statement(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Binds the values to ?1, ?2, … in order.
    Result<void> bind(std::initializer_list<Param> params);
    // Advances to the next row: true when a row is available, false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    Result<void> reset();

private:
    std::string error() const;
    sqlite3_stmt* stmt_;
    bool owned_;
};

// One connection. Used by the thread that opened it, closed on destruction.
class Database {
public:
    // Opens (and creates when absent) the file with the given sqlite3_open_v2 flags.
    static Result<Database> open(const std::filesystem::path& path, int flags);

    Database(Database&& other) noexcept;
    Database& operator=(Database&&) = delete;
    Database(const Database&) = delete;
    ~Database();

    Result<void> set_busy_timeout(int milliseconds);
    // Runs one or more statements without parameters (schema batches).
    Result<void> exec_batch(const std::string& sql);
    // A fresh statement that the caller owns.
    Result<Statement> prepare(std::string_view sql);
    // A statement from this connection's cache, prepared once and reused; one use of a given
    // SQL text at a time (the lent statement is reset when it goes out of scope).
    Result<Statement> prepare_cached(std::string_view sql);
    // Runs a statement that returns no rows with the values bound; answers the changed rows.
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});

    // Whether a transaction is open on this connection.
    bool in_transaction() const;
    std::string error() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    void close();

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// Runs `work` inside one transaction and commits whatever it wrote, also when it stopped on
// an error, so the end state is the one that one commit per statement would leave, at the cost
// of a single commit. Inside a transaction the caller already opened, it simply runs `work`.
template <class T, class Work>
Result<T> in_one_commit(Database& db, Work&& work) {
    if (db.in_transaction()) return work();
    TRY_VOID(db.exec_batch("BEGIN"));
    Result<T> result = work();
    // SQLite may have rolled the transaction back by itself (a full disk, for example).
    if (db.in_transaction()) {
        auto committed = db.exec_batch("COMMIT");
        if (!committed) {
            (void)db.exec_batch("ROLLBACK");
            if (result) return fail(committed.error());
        }
    }
    return result;
}

}  // namespace sqlite
