#include "library_scan.h"

#include <optional>
#include <vector>

#include "classify.h"
#include "disc/file_io.h"
#include "library.h"
#include "title.h"
#include "util/text.h"
#include "walk.h"

namespace library {

namespace {

namespace fs = std::filesystem;

// One identified game, waiting for the folder's transaction.
struct Found {
    std::string path;
    classify::Classified identity;
    std::string title;
    std::int64_t size;
};

std::string title_for(const classify::Classified& identity, const fs::path& path) {
    if (identity.title) return *identity.title;
    std::string stem = path.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) return title::clean_title("Sans titre");
    return title::clean_title(stem);
}

// Whether the stored row of this path already says what a refresh would write, so the scan
// can count it as known without writing: an unchanged library then commits no page at all.
Result<bool> already_current(sqlite::Database& db, const Found& game) {
    auto statement = TRY(db.prepare_cached("SELECT kind, game_id, size_bytes, missing FROM games WHERE path = ?1"));
    TRY_VOID(statement.bind({game.path}));
    if (!TRY(statement.step())) return false;
    auto row = statement.row();
    auto same = [](const std::optional<std::string>& given, const std::optional<std::string>& stored) {
        return !given || given == stored;
    };
    return !TRY(row.flag(3)) && same(game.identity.kind, TRY(row.optional_text(0))) &&
           same(game.identity.game_id, TRY(row.optional_text(1))) && TRY(row.optional_i64(2)) == game.size;
}

Result<void> rollback_with(sqlite::Database& db, std::string error) {
    (void)db.exec_batch("ROLLBACK");
    return fail(std::move(error));
}

}  // namespace

bool is_candidate_name(const fs::path& file_name) {
    if (text::ascii_iequals(text::path_text(file_name), "eboot.bin")) return true;
    auto extension = disc::extension_text(file_name);
    return engines::types::is_game_extension(extension.value_or(""));
}

Result<FolderCounts> scan_folder(sqlite::Database& db, const fs::path& folder, const ScanProgress& progress) {
    FolderCounts counts;
    std::vector<Found> found;
    // Identify first: a PlayStation image costs a 4 MiB read, and holding the write lock
    // meanwhile would make a game's play record or an edit in the window time out.
    walk::walk_tree(folder, [&](const walk::Entry& entry) {
        if (entry.type != walk::Type::File || !is_candidate_name(entry.path.filename())) return true;
        progress(entry.path);
        // A path that is not UTF-8 could only be stored with U+FFFD in it, a path that does not
        // exist: the game would be flagged missing right after this scan.
        if (!text::is_valid_utf8(entry.path.native())) {
            ++counts.skipped;
            return true;
        }
        std::uint64_t size = entry.size;
        auto identity = classify::classify(entry.path, size);
        if (!identity) {
            ++counts.skipped;
            return true;
        }
        std::string title = title_for(*identity, entry.path);
        found.push_back({text::path_text(entry.path), std::move(*identity), std::move(title),
                         static_cast<std::int64_t>(size)});
        return true;
    }, /*file_sizes=*/true);

    // The rows are compared in a read transaction of its own. Had the write transaction begun
    // with these reads, SQLite would refuse its later turn into a writer at once, without the
    // busy timeout, whenever another connection was writing at that moment.
    std::vector<const Found*> to_write;
    TRY_VOID(db.exec_batch("BEGIN DEFERRED"));
    for (const auto& game : found) {
        auto current = already_current(db, game);
        if (!current) TRY_VOID(rollback_with(db, current.error()));
        if (*current)
            ++counts.known;
        else
            to_write.push_back(&game);
    }
    if (auto read = db.exec_batch("COMMIT"); !read) TRY_VOID(rollback_with(db, read.error()));

    TRY_VOID(db.exec_batch("BEGIN DEFERRED"));
    for (const Found* game : to_write) {
        auto added = insert_game_full(db, game->path, game->identity.system, game->title, game->identity.kind,
                                      game->identity.game_id, game->size);
        if (!added) {
            TRY_VOID(rollback_with(db, added.error()));
        }
        ++(*added ? counts.added : counts.known);
    }
    if (auto committed = db.exec_batch("COMMIT"); !committed) TRY_VOID(rollback_with(db, committed.error()));
    return counts;
}

}  // namespace library
