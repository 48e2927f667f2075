#include "commands/scan_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "applog.h"
#include "commands/dispatcher.h"
#include "library.h"
#include "library_scan.h"
#include "settings.h"
#include "util/text.h"

namespace commands {

namespace {

// One progress event per this many candidate files keeps the page informed without flooding it.
constexpr std::uint64_t PROGRESS_EVERY = 20;

// A folder text holding a NUL names no folder: the system would read the text up to the NUL, and
// the games found there would be stored under paths that no system call reads as written.
bool has_status(const std::string& folder) {
    struct stat st {};
    return folder.find('\0') == std::string::npos && ::stat(folder.c_str(), &st) == 0;
}

// Only the rows of files the scan did not find need a look. When the library holds no other
// rows (the scan just found every one of them, and cleared their flags), none is missing.
Result<std::uint64_t> refresh_missing_after_scan(sqlite::Database& db, const library::PathSet& seen) {
    {
        auto count = TRY(db.prepare("SELECT COUNT(*) FROM games"));
        if (TRY(count.step()) && static_cast<std::uint64_t>(TRY(count.row().i64(0))) == seen.size()) return 0;
    }
    return library::refresh_missing(db, seen);
}

}  // namespace

void to_json(Json& json, const ScanResult& result) {
    json = Json::object();
    json["added"] = result.added;
    json["known"] = result.known;
    json["skipped"] = result.skipped;
    json["missing_files"] = result.missing_files;
    json["missing_folders"] = result.missing_folders;
}

Result<ScanResult> scan_library(App& app) {
    Settings settings = TRY(settings::load_settings());
    auto db = TRY(open_db());
    ScanResult result;
    // One count for the whole scan, across folders. Files are identified on several threads:
    // the count is shared, and an event never goes out after one with a higher count.
    std::atomic<std::uint64_t> candidates{0};
    std::mutex emitting;
    std::uint64_t last_emitted = 0;  // guarded by `emitting`
    auto progress = [&](std::string_view file) {
        std::uint64_t count = ++candidates;
        if (count % PROGRESS_EVERY != 0) return;
        std::lock_guard lock(emitting);
        if (count < last_emitted) return;
        last_emitted = count;
        try {
            app.emit("scan-progress", Json{{"count", count}, {"file", text::utf8_lossy(file)}});
        } catch (...) {
            // a failure to send is ignored
        }
    };
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : settings::normalize_folders(settings.folders)) {
        if (has_status(folder))
            folders.emplace_back(folder);
        else
            result.missing_folders.push_back(folder);
    }
    library::PathSet seen;  // the files just found need no second look for the missing flags
    auto counts = TRY(library::scan_folders(db, folders, progress, seen));
    result.added = counts.added;
    result.known = counts.known;
    result.skipped = counts.skipped;
    result.missing_files = TRY(refresh_missing_after_scan(db, seen));
    applog::log("INFO", fmt::format("Scan : {} ajoutés, {} connus, {} ignorés, {} manquants", result.added,
                                    result.known, result.skipped, result.missing_files));
    return result;
}

std::vector<Command> scan_commands() {
    return {
        {"scan_library", Kind::Blocking, [](App& app, const Args&) { return answer(scan_library(app)); }},
    };
}

}  // namespace commands
