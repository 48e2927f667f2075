#include "library_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "classify.h"
#include "title.h"
#include "util/text.h"
#include "util/workers.h"
#include "walk.h"

namespace library {

namespace {

namespace fs = std::filesystem;

// One candidate file and, once identified, its game. Most games are cartridges known by their
// system alone: the rest of an identity is kept only for files that gave more.
struct Found {
    enum class State : std::uint8_t { Skipped, ToWrite, Current };

    std::string path;
    std::int64_t size = 0;
    std::unique_ptr<classify::Classified> details;                // a disc's identity; none for a cartridge
    engines::types::System system = engines::types::System::Gba;  // meaningful unless skipped
    State state = State::Skipped;
    bool system_changed = false;  // a known game whose file now shows another system

    const std::optional<std::string>& kind() const { return details ? details->kind : NONE; }
    const std::optional<std::string>& game_id() const { return details ? details->game_id : NONE; }

    static inline const std::optional<std::string> NONE;
};

// The scan's candidates, folder after folder, each folder's in the order a walk of it meets
// them; `folder_end[f]` is where folder f's candidates end.
struct Candidates {
    std::vector<Found> files;
    std::vector<std::size_t> folder_end;
    std::vector<FolderCounts> counts;  // per folder
};

std::string_view file_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The file name without its last extension, as the path library reads a stem.
std::string_view stem_of(std::string_view path) {
    std::string_view name = file_name(path);
    if (name == "." || name == "..") return name;
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string title_for(const Found& game) {
    if (game.details && game.details->title) return *game.details->title;
    std::string_view stem = stem_of(game.path);
    if (stem.empty() || !text::is_valid_utf8(stem)) return title::clean_title("Sans titre");
    return title::clean_title(stem);
}

// Folders are listed and files identified on this many threads: the work is mostly waiting
// for the kernel, file by file, and a user's disk and cores serve several at once.
unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Runs `work(i)` for every i below `count` on `threads` threads, `chunk` indexes at a time.
template <class Work>
void for_each_chunk(std::size_t count, std::size_t chunk, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t begin; (begin = next.fetch_add(chunk)) < count;)
            for (std::size_t i = begin; i < std::min(count, begin + chunk); ++i) work(i);
    };
    workers::share(static_cast<unsigned>(std::min<std::size_t>(threads - 1, count / chunk)), run);
}

void identify(Found& file) {
    // A path that is not UTF-8 could only be stored with U+FFFD in it, a path that does not
    // exist: the game would be flagged missing right after this scan.
    if (!text::is_valid_utf8(file.path)) return;
    // A cartridge is known by its name: no path object, no read.
    if (auto system = classify::cartridge_system(file_name(file.path))) {
        file.system = *system;
        file.state = Found::State::ToWrite;
        return;
    }
    auto identity = classify::classify(fs::path(file.path), static_cast<std::uint64_t>(file.size));
    if (!identity) return;
    file.system = identity->system;
    file.details = std::make_unique<classify::Classified>(std::move(*identity));
    file.state = Found::State::ToWrite;
}

// Every folder's candidate files, identified.
Candidates identify_folders(const std::vector<fs::path>& folders, const ScanProgress& progress) {
    unsigned threads = scan_threads();
    auto trees = walk::list_trees(folders, threads);
    Candidates candidates;
    for (auto& tree : trees) {
        for (auto& entry : tree)
            if (entry.type == walk::Type::File && is_candidate_name(file_name(entry.path)))
                candidates.files.push_back(Found{std::move(entry.path), static_cast<std::int64_t>(entry.size), {}});
        candidates.folder_end.push_back(candidates.files.size());
        tree = {};
    }
    for_each_chunk(candidates.files.size(), 64, threads, [&](std::size_t i) {
        progress(candidates.files[i].path);
        identify(candidates.files[i]);
    });
    candidates.counts.resize(folders.size());
    std::size_t f = 0;
    for (std::size_t i = 0; i < candidates.files.size(); ++i) {
        while (i == candidates.folder_end[f]) ++f;
        if (candidates.files[i].state == Found::State::Skipped) ++candidates.counts[f].skipped;
    }
    return candidates;
}

// Whether a stored text column already holds what a refresh would write: a value found in the
// file must be there; a value the file did not give leaves the column as it is.
Result<bool> keeps(const sqlite::Row& row, int column, const std::optional<std::string>& found) {
    if (!found) return true;
    if (row.is_null(column)) return false;
    return TRY(row.text_view(column)) == *found;
}

// Marks the games whose stored rows already say what a refresh would write as current, to be
// counted as known without writing: an unchanged library then commits nothing at all. The
// stored rows are read once, in table order, by one statement, a read transaction of its own:
// had the write transaction begun with these reads, SQLite would refuse its later turn into a
// writer at once, without the busy timeout, whenever another connection was writing.
Result<void> mark_current(sqlite::Database& db, Candidates& candidates) {
    std::unordered_map<std::string_view, Found*> by_path;
    by_path.reserve(candidates.files.size());
    for (auto& file : candidates.files)
        if (file.state == Found::State::ToWrite) by_path.try_emplace(file.path, &file);
    if (by_path.empty()) return {};
    auto statement = TRY(db.prepare("SELECT path, system, kind, game_id, size_bytes, missing FROM games"));
    while (TRY(statement.step())) {
        auto row = statement.row();
        auto it = by_path.find(TRY(row.text_view(0)));
        if (it == by_path.end()) continue;
        Found& game = *it->second;
        game.system_changed = TRY(row.text_view(1)) != game.system.id();
        if (!game.system_changed && !TRY(row.flag(5)) && TRY(keeps(row, 2, game.kind())) &&
            TRY(keeps(row, 3, game.game_id())) && TRY(row.optional_i64(4)) == game.size)
            game.state = Found::State::Current;
    }
    return {};
}

tl::unexpected<std::string> fail_with(std::string error, sqlite::Database& db, std::string_view undo) {
    (void)db.exec_batch(std::string(undo));
    return fail(std::move(error));
}

// Writes one folder's games inside the open transaction; on an error its writes are undone.
// `titles` go with `files`, one for each game to write.
Result<void> store_folder(sqlite::Database& db, std::span<const Found> files, std::span<const std::string> titles,
                          FolderCounts& counts) {
    TRY_VOID(db.exec_batch("SAVEPOINT folder"));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Found& game = files[i];
        if (game.state != Found::State::ToWrite) continue;
        auto added = insert_game_full(db, game.path, game.system, titles[i], game.kind(), game.game_id(), game.size);
        if (added && game.system_changed) {
            if (auto corrected = set_system(db, game.path, game.system); !corrected) added = fail(corrected.error());
        }
        if (!added) return fail_with(added.error(), db, "ROLLBACK TO folder; RELEASE folder");
        ++(*added ? counts.added : counts.known);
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
    Candidates candidates = identify_folders(folders, progress);
    TRY_VOID(mark_current(db, candidates));
    std::span<const Found> files(candidates.files);
    auto folder_begin = [&](std::size_t f) { return f == 0 ? 0 : candidates.folder_end[f - 1]; };
    auto folder_size = [&](std::size_t f) { return candidates.folder_end[f] - folder_begin(f); };

    // One commit for the whole scan: each commit waits for the disk, and a folder's savepoint
    // keeps what one transaction per folder would keep when a write fails.
    bool writes =
        std::any_of(files.begin(), files.end(), [](const Found& f) { return f.state == Found::State::ToWrite; });
    if (writes) {
        std::vector<std::string> titles(files.size());
        for_each_chunk(files.size(), 256, scan_threads(), [&](std::size_t i) {
            if (files[i].state == Found::State::ToWrite) titles[i] = title_for(files[i]);
        });
        TRY_VOID(db.exec_batch("BEGIN DEFERRED"));
        for (std::size_t f = 0; f < folders.size(); ++f) {
            auto stored = store_folder(db, files.subspan(folder_begin(f), folder_size(f)),
                                       std::span<const std::string>(titles).subspan(folder_begin(f), folder_size(f)),
                                       candidates.counts[f]);
            if (!stored) {
                // The folders before this one stay stored, unless SQLite gave the whole
                // transaction up by itself (a full disk, for example).
                if (db.in_transaction() && !db.exec_batch("COMMIT")) (void)db.exec_batch("ROLLBACK");
                return fail(stored.error());
            }
        }
        if (auto committed = db.exec_batch("COMMIT"); !committed) return fail_with(committed.error(), db, "ROLLBACK");
    }

    FolderCounts total;
    for (const auto& counts : candidates.counts) {
        total.added += counts.added;
        total.known += counts.known;
        total.skipped += counts.skipped;
    }
    seen.reserve(seen.size() + files.size());
    for (auto& file : candidates.files) {
        if (file.state == Found::State::Skipped) continue;
        if (file.state == Found::State::Current) ++total.known;
        seen.insert(std::move(file.path));
    }
    return total;
}

}  // namespace library
