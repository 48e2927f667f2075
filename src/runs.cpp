#include "runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "app_data.h"
#include "util/files.h"
#include "util/text.h"

namespace runs {

namespace fs = std::filesystem;

namespace {

// A run's note is `run-<game id>-<pid>-<start time>-<launcher's pid>`; the stop asked of it `stop-<pid>-<start
// time>`, and the force `force-<pid>-<start time>`, each dated by its making. All are
// empty: their names and dates carry everything, so making them takes no data block, only an
// inode, and a full disk still lets a game start and be seen.
constexpr std::string_view RUN = "run-";
constexpr std::string_view STOP = "stop-";
constexpr std::string_view FORCE = "force-";

std::string system_text(int error) { return std::system_category().message(error); }

Result<fs::path> notes_folder() {
    fs::path folder = TRY(commands::app_data()) / "runs";
    TRY_VOID(files::create_folders(folder));
    return folder;
}

// The folder for a look that writes nothing when no run was ever noted: a refused command, a
// restore among them, changes nothing anywhere.
std::optional<fs::path> existing_notes_folder() {
    auto data = commands::app_data();
    if (!data) return std::nullopt;
    fs::path folder = *data / "runs";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

// Waits for, then takes, the lock of the folder itself: no file is made for it.
Result<files::FileLock> lock_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    auto lock = files::lock_open_file(fd);
    ::close(fd);
    return lock;
}

std::string process_key(const Process& process) { return fmt::format("{}-{}", process.pid, process.started); }

// The numbers of a note's name, split at '-'; nothing when any part is not a number.
template <std::size_t N>
std::optional<std::array<std::int64_t, N>> numbers_of(std::string_view text) {
    std::array<std::int64_t, N> numbers{};
    for (std::size_t i = 0; i < N; ++i) {
        auto end = i + 1 < N ? text.find('-') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        auto [at, error] = std::from_chars(text.data(), text.data() + end, numbers[i]);
        if (error != std::errc() || at != text.data() + end || numbers[i] < 0) return std::nullopt;
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return numbers;
}

// What /proc/<pid>/stat says; empty when the process is gone or cannot be read.
std::string stat_text(pid_t pid) {
    auto text = files::read_file(fmt::format("/proc/{}/stat", pid), 4096);
    return text ? *text : std::string();
}

// The fields after the command name, which is in parentheses and may hold anything, the first
// being the state (field 3).
std::vector<std::string_view> fields_after_name(std::string_view stat) {
    std::vector<std::string_view> fields;
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    stat.remove_prefix(close + 1);
    while (!stat.empty()) {
        auto start = stat.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        stat.remove_prefix(start);
        auto end = stat.find(' ');
        fields.push_back(stat.substr(0, end));
        stat.remove_prefix(end == std::string_view::npos ? stat.size() : end);
    }
    return fields;
}

// The time of a note's making, as the real-time clock read it.
std::optional<std::chrono::system_clock::time_point> made_at(const fs::path& note) {
    struct stat info {};
    if (::lstat(note.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Makes an empty note; true when this call made it, false when it was there already.
Result<bool> make_note(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return fail(system_text(errno));
    }
    ::close(fd);
    return true;
}

void remove_notes_of(const fs::path& folder, const Process& process) {
    const std::string key = process_key(process);
    ::unlink((folder / (std::string(STOP) + key)).c_str());
    ::unlink((folder / (std::string(FORCE) + key)).c_str());
}

// The stop asked of the run, from its notes.
void read_stop(const fs::path& folder, GameRun& run) {
    const std::string key = process_key(run.emulator);
    auto asked = made_at(folder / (std::string(STOP) + key));
    auto forced = made_at(folder / (std::string(FORCE) + key));
    if (!asked && !forced) return;
    run.stop = forced ? Sessions::Stop::Forced : Sessions::Stop::Asked;
    auto first = asked && forced ? std::min(*asked, *forced) : asked ? *asked : *forced;
    run.stop_asked_ms_ago = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - first).count());
}

// Where the kernel puts a path it can no longer name: the executable was removed while it runs.
std::string without_deleted_mark(std::string path) {
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return path;
}

std::optional<fs::path> link_of(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return fs::path(without_deleted_mark(target.string()));
}

// Whether `path` is `folder` or lies below it, component by component: `/e/gba2` is not in `/e/gba`.
bool lies_in(const fs::path& path, const fs::path& folder) {
    auto inner = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // the trailing empty component of "a/b/"
        if (inner == path.end() || *inner != part) return false;
        ++inner;
    }
    return true;
}

}  // namespace

std::optional<Process> process_now(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string stat = stat_text(pid);  // viewed by the fields below
    auto fields = fields_after_name(stat);
    // Field 22 is the 20th after the name.
    if (fields.size() < 20) return std::nullopt;
    auto started = text::parse_whole<std::uint64_t>(fields[19]);
    if (!started) return std::nullopt;
    return Process{pid, *started};
}

namespace {

// Whether the noted emulator still runs. An emulator that has ended but that its launcher has yet
// to reap still counts: the launcher forgets the note first. One whose launcher is gone is left
// to whoever adopted it, and has ended.
bool goes_on(const Process& emulator, pid_t launcher) {
    const std::string stat = stat_text(emulator.pid);  // viewed by the fields below
    auto fields = fields_after_name(stat);
    if (fields.size() < 20 || text::parse_whole<std::uint64_t>(fields[19]) != emulator.started) return false;
    return fields[0] != "Z" || text::parse_whole<pid_t>(fields[1]) == launcher;
}

}  // namespace

Result<files::FileLock> take_launch_turn() { return lock_folder(TRY(notes_folder())); }

// A restore holds the data folder's own lock; launches only look at it, so a refused restore
// leaves nothing behind, not even a lock file.
Result<files::FileLock> take_restore_turn() {
    auto restoring = TRY(lock_folder(TRY(commands::app_data())));
    // A launch that looked before this turn was taken notes its run before it lets go of its own.
    if (auto folder = existing_notes_folder()) TRY(lock_folder(*folder));
    return restoring;
}

bool restore_under_way() {
    auto data = commands::app_data();
    if (!data) return false;
    // Launches share the lock among themselves, so only a restore's hold refuses one. A file
    // system without locks holds no launch back.
    int fd = ::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    bool held = locked != 0 && errno == EWOULDBLOCK;
    if (locked == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

std::vector<GameRun> game_runs() {
    std::vector<GameRun> running;
    auto folder = existing_notes_folder();
    if (!folder) return running;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    for (const auto& name : names) {
        std::string_view rest = name;
        if (rest.starts_with(RUN)) {
            auto parts = numbers_of<4>(rest.substr(RUN.size()));
            if (!parts) continue;
            GameRun run{(*parts)[0], Process{static_cast<pid_t>((*parts)[1]), static_cast<std::uint64_t>((*parts)[2])}};
            if (goes_on(run.emulator, static_cast<pid_t>((*parts)[3]))) {
                read_stop(*folder, run);
                running.push_back(run);
            } else {
                ::unlink((*folder / name).c_str());
                remove_notes_of(*folder, run.emulator);
            }
        } else {
            // A stop whose run ended while its launcher was gone.
            auto prefix = rest.starts_with(STOP) ? STOP : rest.starts_with(FORCE) ? FORCE : std::string_view();
            if (prefix.empty()) continue;
            auto parts = numbers_of<2>(rest.substr(prefix.size()));
            if (!parts) continue;
            Process process{static_cast<pid_t>((*parts)[0]), static_cast<std::uint64_t>((*parts)[1])};
            if (process_now(process.pid) != process) ::unlink((*folder / name).c_str());
        }
    }
    std::sort(running.begin(), running.end(), [](const GameRun& a, const GameRun& b) { return a.game_id < b.game_id; });
    return running;
}

std::optional<GameRun> run_of(std::int64_t game_id) {
    for (const auto& run : game_runs())
        if (run.game_id == game_id) return run;
    return std::nullopt;
}

Result<void> note_run(std::int64_t game_id, const Process& emulator) {
    const fs::path folder = TRY(notes_folder());
    // A note of that very process cannot be left over: a process is noted once, by its launcher.
    TRY(make_note(folder / fmt::format("{}{}-{}-{}", RUN, game_id, process_key(emulator), ::getpid())));
    return {};
}

void forget_run(std::int64_t game_id, const Process& emulator) {
    auto folder = existing_notes_folder();
    if (!folder) return;
    ::unlink((*folder / fmt::format("{}{}-{}-{}", RUN, game_id, process_key(emulator), ::getpid())).c_str());
    remove_notes_of(*folder, emulator);
}

Result<bool> note_stop(const GameRun& run, Sessions::Stop stop) {
    const fs::path folder = TRY(notes_folder());
    auto prefix = stop == Sessions::Stop::Forced ? FORCE : STOP;
    return make_note(folder / (std::string(prefix) + process_key(run.emulator)));
}

void withdraw_stop(const GameRun& run) {
    if (auto folder = existing_notes_folder())
        ::unlink((*folder / (std::string(STOP) + process_key(run.emulator))).c_str());
}

std::vector<FolderUser> folder_users(const fs::path& folder) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec).lexically_normal();
    if (ec) return {};

    struct Found {
        FolderUser user;
        pid_t group = 0;
    };
    std::vector<Found> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        auto pid = text::parse_whole<pid_t>(entry->d_name);
        if (!pid || *pid == self) continue;
        const std::string base = fmt::format("/proc/{}/", *pid);
        auto exe = link_of(base + "exe");
        auto cwd = link_of(base + "cwd");
        bool runs_from = exe && lies_in(*exe, root);
        if (!runs_from && !(cwd && lies_in(*cwd, root))) continue;
        const std::string stat = stat_text(*pid);
        auto fields = fields_after_name(stat);
        auto open = stat.find('('), close = stat.rfind(')');
        if (fields.size() < 3 || open == std::string::npos || close == std::string::npos || close < open) continue;
        FolderUser user{*pid, std::nullopt,
                        runs_from ? exe->filename().string() : stat.substr(open + 1, close - open - 1)};
        found.push_back({std::move(user), text::parse_whole<pid_t>(fields[2]).value_or(0)});
    }
    ::closedir(proc);

    // A game's emulator leads the group of everything it started; a helper it started that works
    // in the folder belongs to the game too, and takes its leader's name otherwise.
    std::map<pid_t, std::int64_t> game_of;
    for (const auto& run : game_runs()) game_of[run.emulator.pid] = run.game_id;
    std::map<pid_t, std::string> name_of;
    for (const auto& each : found) name_of[each.user.pid] = each.user.program;
    std::vector<FolderUser> users;
    for (auto& each : found) {
        for (pid_t owner : {each.user.pid, each.group})
            if (auto game = game_of.find(owner); game != game_of.end() && !each.user.game_id)
                each.user.game_id = game->second;
        if (auto leader = name_of.find(each.group); leader != name_of.end()) each.user.program = leader->second;
        users.push_back(std::move(each.user));
    }
    return users;
}

}  // namespace runs
