#include "commands/game_list.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "app_data.h"
#include "library.h"
#include "library_json.h"

namespace commands {

namespace {

// Whether the file at `path` is still the one a connection was opened on.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// The last text, with the connection it was read on. SQLite's data_version, read on that
// connection, changes with every commit made by any other connection or process, which is
// every write of the program, since this connection only reads. One caller at a time.
struct Kept {
    std::mutex mutex;
    std::optional<sqlite::Database> db;
    std::filesystem::path path;
    std::optional<FileIdentity> file;
    std::int64_t version = 0;
    std::shared_ptr<const std::string> text;
};

Result<std::int64_t> data_version(sqlite::Database& db) {
    auto statement = TRY(db.prepare_cached("PRAGMA data_version"));
    if (!TRY(statement.step())) return fail("PRAGMA data_version n'a rien rendu");
    return statement.row().i64(0);
}

}  // namespace

Result<std::shared_ptr<const std::string>> game_list_text() {
    static Kept kept;
    std::lock_guard lock(kept.mutex);
    auto path = TRY(app_data()) / "library.db";
    // Another data folder (a test's), or the file replaced: start again on a new connection.
    if (kept.db && (path != kept.path || identity_of(path) != kept.file)) {
        kept.db.reset();
        kept.text.reset();
    }
    if (!kept.db) {
        kept.db.emplace(TRY(library::open_db(path)));
        kept.path = path;
        kept.file = identity_of(path);
    }
    auto version = data_version(*kept.db);
    if (!version) {
        kept.db.reset();
        kept.text.reset();
        return fail(version.error());
    }
    if (!kept.text || *version != kept.version) {
        kept.text.reset();
        kept.text = std::make_shared<const std::string>(TRY(library::list_games_json(*kept.db)));
        kept.version = *version;
    }
    return kept.text;
}

}  // namespace commands
