/*
 * Wraps the SQLite C interface in three types that work together. Database opens one connection
 * and keeps a cache of prepared statements keyed by their SQL text. Statement holds one statement
 * handle: it finalizes the handle when it owns it, or resets it and clears its bindings when the
 * handle is lent from that cache. Row reads typed values from the current row and fails with a
 * text naming the column's index and name instead of converting. execute chains these steps:
 * prepare_cached, then bind, then step until done, then the count of changed rows.
 */
#include "util/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "util/text.h"

namespace sqlite {

namespace {

// Maps SQLite's fundamental type codes to names for error texts; any other code, SQLITE_NULL
// included, reads as "Null".
std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

// ---- Row ----

std::string Row::type_error(int column) const {
    // sqlite3_column_name can return null, and then the name is shown as empty text.
    const char* name = sqlite3_column_name(stmt_, column);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, column)),
                       column, name ? name : "");
}

bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::int64_t> Row::i64(int column) const {
    // No coercion: a TEXT, REAL or NULL column fails here instead of being converted by
    // sqlite3_column_int64.
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Row::optional_i64(int column) const {
    if (is_null(column)) return std::nullopt;
    // NULL is checked first so it gives an empty optional; any other non-integer type still fails
    // through i64.
    return std::optional(TRY(i64(column)));
}

// Any non-zero integer is true, for example 2; NULL or text fails.
Result<bool> Row::flag(int column) const { return TRY(i64(column)) != 0; }

// Copies the view so the value outlives the next step of the statement.
Result<std::string> Row::text(int column) const { return std::string(TRY(text_view(column))); }

Result<std::string_view> Row::text_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column));
    // A null pointer is read as an empty text.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept.
    std::string_view value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    if (!text::is_valid_utf8(value)) {
        const char* name = sqlite3_column_name(stmt_, column);
        return fail(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, name ? name : ""));
    }
    return value;
}

Result<std::optional<std::string>> Row::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return std::optional(TRY(text(column)));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), owned_(other.owned_) { other.stmt_ = nullptr; }

// A moved-from statement has a null handle and does nothing here.
Statement::~Statement() {
    if (!stmt_) return;
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        // Reset and then cleared, so the next borrower of the cached handle starts before the
        // first row with every parameter NULL.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

// The message is the last error of the connection that owns this statement.
std::string Statement::error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

Result<void> Statement::bind(std::initializer_list<Param> params) {
    // SQLite parameters are numbered from 1, so the first value in the list binds to ?1.
    int index = 1;
    for (const auto& param : params) {
        int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                // nullptr binds NULL, int64 binds an integer, and a string_view binds UTF-8 text
                // with SQLITE_TRANSIENT, so SQLite copies it and the viewed string need not
                // outlive the call.
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(stmt_, index);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    return sqlite3_bind_int64(stmt_, index, value);
                else
                    return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            },
            param.value());
        // Stops at the first failing bind; values bound before it stay bound.
        if (rc != SQLITE_OK) return fail(error());
        ++index;
    }
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as busy or a constraint failure, becomes the connection's message.
    return fail(error());
}

Result<void> Statement::reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(error());
    return {};
}

// ---- Database ----

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still hand back a connection that carries the message, and it must
        // be closed even then; when there is none, the generic text for the code is used.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return fail(message);
    }
    return Database(handle);
}

// The other cache is cleared so its destructor does not finalize the same handles a second time.
Database::Database(Database&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
    other.cache_.clear();
}

Database::~Database() { close(); }

void Database::close() {
    // Cached statements are finalized first because sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

std::string Database::error() const { return sqlite3_errmsg(db_); }

// Autocommit is off exactly while a BEGIN is open.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<void> Database::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Database::exec_batch(const std::string& sql) {
    char* message = nullptr;
    // SQLite allocates the error message, so it is freed with sqlite3_free once it has been
    // copied.
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(text);
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(error());
    return Statement(stmt, true);
}

Result<Statement> Database::prepare_cached(std::string_view sql) {
    // The transparent comparator lets find take the string_view without building a string.
    auto found = cache_.find(sql);
    // The same handle is lent again, not owned, so it is never finalized when the Statement goes
    // away.
    if (found != cache_.end()) return Statement(found->second, false);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(error());
    // The key is copied because the view may not outlive this call.
    cache_.emplace(std::string(sql), stmt);
    return Statement(stmt, false);
}

Result<std::uint64_t> Database::execute(std::string_view sql, std::initializer_list<Param> params) {
    // Repeated calls with the same SQL reuse one prepared handle, which is reset when this
    // Statement leaves scope.
    Statement statement = TRY(prepare_cached(sql));
    TRY_VOID(statement.bind(params));
    // Steps until SQLITE_DONE and discards any rows.
    while (TRY(statement.step())) {
    }
    // The count covers the last completed INSERT, UPDATE or DELETE on this connection.
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

}  // namespace sqlite
