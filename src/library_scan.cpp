#include "library_scan.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "classify.h"
#include "title.h"
#include "util/text.h"
#include "walk.h"

namespace library {

namespace {

namespace fs = std::filesystem;

// One identified game, waiting for the scan's transaction.
struct Found {
    std::string path;
    classify::Classified identity;
    std::string title;
    std::int64_t size;
};

// One folder's games (once compared with the stored rows, only those to write) and its counts.
struct FolderGames {
    std::vector<Found> found;
    FolderCounts counts;
};

std::string title_for(const classify::Classified& identity, const fs::path& path) {
    if (identity.title) return *identity.title;
    std::string stem = path.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) return title::clean_title("Sans titre");
    return title::clean_title(stem);
}

FolderGames identify_folder(const fs::path& folder, const ScanProgress& progress) {
    FolderGames games;
    walk::walk_tree(folder, [&](const walk::Entry& entry) {
        if (entry.type != walk::Type::File || !is_candidate_name(entry.path.filename().native())) return true;
        progress(entry.path);
        // A path that is not UTF-8 could only be stored with U+FFFD in it, a path that does not
        // exist: the game would be flagged missing right after this scan.
        if (!text::is_valid_utf8(entry.path.native())) {
            ++games.counts.skipped;
            return true;
        }
        std::uint64_t size = entry.size;
        auto identity = classify::classify(entry.path, size);
        if (!identity) {
            ++games.counts.skipped;
            return true;
        }
        std::string title = title_for(*identity, entry.path);
        games.found.push_back({entry.path.native(), std::move(*identity), std::move(title), static_cast<std::int64_t>(size)});
        return true;
    }, /*file_sizes=*/true);
    return games;
}

// What a stored row holds that a refresh would write.
struct Stored {
    std::optional<std::string> kind;
    std::optional<std::string> game_id;
    std::optional<std::int64_t> size;
    bool missing;
};
using StoredRows = std::unordered_map<std::string, Stored, PathHash, std::equal_to<>>;

// The stored rows of the folder's games: paths below it, or the folder itself when it is a
// file. One range of the path index instead of one lookup per game.
Result<void> read_stored(sqlite::Database& db, const fs::path& folder, StoredRows& rows) {
    std::string exact = text::path_text(folder);
    std::string below = exact.ends_with('/') ? exact : exact + '/';
    std::string beyond = below;
    beyond.back() = '/' + 1;  // the first text after every one that starts with `below`
    auto statement = TRY(db.prepare("SELECT path, kind, game_id, size_bytes, missing FROM games "
                                    "WHERE (path >= ?1 AND path < ?2) OR path = ?3"));
    TRY_VOID(statement.bind({below, beyond, exact}));
    while (TRY(statement.step())) {
        auto row = statement.row();
        rows.insert_or_assign(TRY(row.text(0)), Stored{TRY(row.optional_text(1)), TRY(row.optional_text(2)),
                                                        TRY(row.optional_i64(3)), TRY(row.flag(4))});
    }
    return {};
}

// Whether the stored row already says what a refresh would write, so the scan can count the
// game as known without writing: an unchanged library then commits nothing at all.
bool already_current(const StoredRows& rows, const Found& game) {
    auto stored = rows.find(game.path);
    if (stored == rows.end()) return false;
    auto same = [](const std::optional<std::string>& given, const std::optional<std::string>& kept) {
        return !given || given == kept;
    };
    const Stored& row = stored->second;
    return !row.missing && same(game.identity.kind, row.kind) && same(game.identity.game_id, row.game_id) &&
           row.size == game.size;
}

// Counts the games whose stored rows are already current as known, and keeps only the
// others for writing. The stored rows are read by one statement, a read transaction of its
// own: had the write transaction begun with these reads, SQLite would refuse its later turn
// into a writer at once, without the busy timeout, whenever another connection was writing.
Result<void> set_aside_current(sqlite::Database& db, const fs::path& folder, FolderGames& games, PathSet& seen) {
    if (games.found.empty()) return {};
    StoredRows rows;
    TRY_VOID(read_stored(db, folder, rows));
    std::vector<Found> to_write;
    for (auto& game : games.found) {
        if (already_current(rows, game)) {
            ++games.counts.known;
            seen.insert(std::move(game.path));
        } else {
            to_write.push_back(std::move(game));
        }
    }
    games.found = std::move(to_write);
    return {};
}

tl::unexpected<std::string> fail_with(std::string error, sqlite::Database& db, std::string_view undo) {
    (void)db.exec_batch(std::string(undo));
    return fail(std::move(error));
}

// Writes one folder's games inside the open transaction; on an error its writes are undone.
Result<void> store_folder(sqlite::Database& db, FolderGames& games) {
    TRY_VOID(db.exec_batch("SAVEPOINT folder"));
    for (const Found& game : games.found) {
        auto added = insert_game_full(db, game.path, game.identity.system, game.title, game.identity.kind,
                                      game.identity.game_id, game.size);
        if (!added) return fail_with(added.error(), db, "ROLLBACK TO folder; RELEASE folder");
        ++(*added ? games.counts.added : games.counts.known);
    }
    return db.exec_batch("RELEASE folder");
}

}  // namespace

bool is_candidate_name(std::string_view file_name) {
    if (text::ascii_iequals(file_name, "eboot.bin")) return true;
    auto dot = file_name.rfind('.');
    // As the path library reads an extension: none for a name that only starts with its dot.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = file_name.substr(dot + 1);
    return text::is_valid_utf8(extension) && engines::types::is_game_extension(extension);
}

Result<FolderCounts> scan_folders(sqlite::Database& db, const std::vector<fs::path>& folders,
                                  const ScanProgress& progress, PathSet& seen) {
    // Identify first: a PlayStation image costs a 4 MiB read, and holding the write lock
    // meanwhile would make a game's play record or an edit in the window time out.
    std::vector<FolderGames> all;
    all.reserve(folders.size());
    for (const auto& folder : folders) {
        all.push_back(identify_folder(folder, progress));
        TRY_VOID(set_aside_current(db, folder, all.back(), seen));
    }

    // One commit for the whole scan: each commit waits for the disk, and a folder's savepoint
    // keeps what one transaction per folder would keep when a write fails.
    bool writes = false;
    for (const auto& games : all) writes = writes || !games.found.empty();
    if (writes) {
        TRY_VOID(db.exec_batch("BEGIN DEFERRED"));
        for (auto& games : all) {
            if (games.found.empty()) continue;
            if (auto stored = store_folder(db, games); !stored) {
                // The folders before this one stay stored, unless SQLite gave the whole
                // transaction up by itself (a full disk, for example).
                if (db.in_transaction() && !db.exec_batch("COMMIT")) (void)db.exec_batch("ROLLBACK");
                return fail(stored.error());
            }
        }
        if (auto committed = db.exec_batch("COMMIT"); !committed) return fail_with(committed.error(), db, "ROLLBACK");
    }

    FolderCounts total;
    for (auto& games : all) {
        total.added += games.counts.added;
        total.known += games.counts.known;
        total.skipped += games.counts.skipped;
        for (auto& game : games.found) seen.insert(std::move(game.path));
    }
    return total;
}

}  // namespace library
