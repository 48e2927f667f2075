#include "runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app_data.h"
#include "engines/release_folders.h"
#include "engines/systems.h"
#include "engines/types.h"
#include "run_processes.h"
#include "util/files.h"
#include "util/text.h"

namespace runs {

namespace fs = std::filesystem;
using processes::Processes;
using processes::state_of;

namespace {

// The notes, each an empty file whose name carries everything, so that making one takes no data
// block, only an inode, and a full disk still lets a game start and be seen:
//   run-<game id>-<emulator>-<launcher>-<install folder>   a game's run
//   alone-<system id>-<emulator>-<launcher>-<install folder>   an emulator opened alone
// where a process is `<pid>-<start time>`, and the install folder is the entry under engines/ the
// emulator was started from, or empty. A run note of an earlier version ends at the launcher's pid.
// Once a run has ended while its launcher was gone, its note becomes `ended-<game id>-<emulator>`
// for the process that followed it to take; the one that takes it makes it
// `recording-<game id>-<emulator>` while it records the play. The stop asked of a run is
// `stop-<emulator>`, and the force `force-<emulator>`, each dated by its making.
constexpr std::string_view RUN = "run-";
constexpr std::string_view ALONE = "alone-";
constexpr std::string_view ENDED = "ended-";
constexpr std::string_view RECORDING = "recording-";
constexpr std::string_view STOP = "stop-";
constexpr std::string_view FORCE = "force-";

// How long an ended run's note waits for the process that followed the run, which looks every
// second; past that nobody will take it.
constexpr auto ENDED_KEPT = std::chrono::seconds(60);
// How long a follower that lost the end to another waits for that one's record.
constexpr auto RECORD_WAIT = std::chrono::seconds(5);
constexpr auto RECORD_LOOK = std::chrono::milliseconds(50);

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
std::string run_key(std::int64_t game_id, const Process& emulator) {
    return fmt::format("{}-{}", game_id, process_key(emulator));
}

// Whether the process still is the one noted: the same id, started at the same time, not ended.
bool is_alive(const Process& process) {
    auto now = state_of(process.pid);
    return now && now->lives() && (process.started == 0 || now->started == process.started);
}

// ---- notes ----

// A note of a run, read from its name.
struct Note {
    std::string name;
    std::int64_t game_id = 0;  // 0: an emulator opened alone
    std::string system;        // of an emulator opened alone
    Process emulator;
    Process launcher;    // its start time 0 when the note does not say it
    std::string folder;  // the install folder's entry, or empty
};

bool is_folder_entry(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::vector<std::string_view> split_at_dashes(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) return parts;
        text.remove_prefix(dash + 1);
    }
}

// A process named by a note: an id that pid_t holds, above 1 (never the init process, never the
// "every process" that kill() reads -1 as), and a start time.
std::optional<Process> noted_process(std::string_view pid_text, std::string_view started_text) {
    auto pid = text::parse_whole<pid_t>(pid_text);
    auto started = text::parse_whole<std::uint64_t>(started_text);
    if (!pid || *pid <= 1 || !started) return std::nullopt;
    return Process{*pid, *started};
}

std::optional<Note> read_note(const std::string& name) {
    std::string_view rest = name;
    const bool game = rest.starts_with(RUN);
    if (!game && !rest.starts_with(ALONE)) return std::nullopt;
    rest.remove_prefix(game ? RUN.size() : ALONE.size());
    auto parts = split_at_dashes(rest);
    const bool earlier_version = game && parts.size() == 4;
    if (parts.size() != 6 && !earlier_version) return std::nullopt;
    Note note;
    note.name = name;
    if (game) {
        auto id = text::parse_whole<std::int64_t>(parts[0]);
        if (!id || *id <= 0) return std::nullopt;
        note.game_id = *id;
    } else {
        if (parts[0].empty() || !is_folder_entry(parts[0])) return std::nullopt;
        note.system = parts[0];
    }
    auto emulator = noted_process(parts[1], parts[2]);
    auto launcher_pid = text::parse_whole<pid_t>(parts[3]);
    if (!emulator || !launcher_pid || *launcher_pid <= 0) return std::nullopt;
    note.emulator = *emulator;
    note.launcher = Process{*launcher_pid, 0};
    if (!earlier_version) {
        auto launcher_started = text::parse_whole<std::uint64_t>(parts[4]);
        if (!launcher_started || !is_folder_entry(parts[5])) return std::nullopt;
        note.launcher.started = *launcher_started;
        note.folder = parts[5];
    }
    return note;
}

// The emulator and the key of a note named `<prefix><game id>-<pid>-<start time>` or, without a
// game id, `<prefix><pid>-<start time>`.
std::optional<Process> noted_in_key(std::string_view key, bool with_game) {
    auto parts = split_at_dashes(key);
    if (parts.size() != (with_game ? 3u : 2u)) return std::nullopt;
    if (with_game && !text::parse_whole<std::int64_t>(parts[0])) return std::nullopt;
    return noted_process(parts[parts.size() - 2], parts.back());
}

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

// Renames a note, dated now so that its age counts from this step; false when it was gone.
bool move_note(const fs::path& from, const fs::path& to) {
    ::utimensat(AT_FDCWD, from.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void remove_stop_notes(const fs::path& folder, const Process& emulator) {
    const std::string key = process_key(emulator);
    ::unlink((folder / (std::string(STOP) + key)).c_str());
    ::unlink((folder / (std::string(FORCE) + key)).c_str());
}

std::vector<std::string> note_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// ---- this process's own runs ----

// A run this process started, as its note names it, with the stops asked of it here.
struct OwnRun {
    Note note;
    Stop stop = Stop::None;
    std::chrono::system_clock::time_point stop_asked_at{};
};

// The runs this process started, known here whether or not their note could be made (a read-only
// data folder, no inode left): a run of this process keeps its restore and its update out, and is
// stopped once, even without a note.
class OwnRuns {
public:
    static OwnRuns& instance() {
        static OwnRuns* runs = new OwnRuns;  // never destroyed: monitor threads may outlive main
        return *runs;
    }

    void add(Note note) {
        std::lock_guard lock(mutex_);
        runs_.push_back({std::move(note)});
    }
    void remove(const Process& emulator) {
        std::lock_guard lock(mutex_);
        std::erase_if(runs_, [&](const OwnRun& run) { return run.note.emulator == emulator; });
    }
    // The runs that go on; those that have ended unseen (no thread followed them) are dropped.
    template <class GoesOn>
    std::vector<OwnRun> going_on(GoesOn goes_on) {
        std::lock_guard lock(mutex_);
        std::erase_if(runs_, [&](const OwnRun& run) { return !goes_on(run.note); });
        return runs_;
    }
    // Whether this ask is the first of its kind here; nothing for a run of another process.
    std::optional<bool> note_stop(const Process& emulator, Stop stop) {
        std::lock_guard lock(mutex_);
        auto run = find(emulator);
        if (!run) return std::nullopt;
        if (run->stop >= stop) return false;
        if (run->stop == Stop::None) run->stop_asked_at = std::chrono::system_clock::now();
        run->stop = stop;
        return true;
    }
    void withdraw_stop(const Process& emulator) {
        std::lock_guard lock(mutex_);
        if (auto run = find(emulator); run && run->stop == Stop::Asked) run->stop = Stop::None;
    }

private:
    OwnRun* find(const Process& emulator) {
        auto it =
            std::find_if(runs_.begin(), runs_.end(), [&](const OwnRun& run) { return run.note.emulator == emulator; });
        return it == runs_.end() ? nullptr : &*it;
    }

    std::mutex mutex_;
    std::vector<OwnRun> runs_;  // guarded by mutex_
};

// The stop asked of the run, from its notes.
void read_stop(const fs::path& folder, GameRun& run) {
    const std::string key = process_key(run.emulator);
    auto asked = made_at(folder / (std::string(STOP) + key));
    auto forced = made_at(folder / (std::string(FORCE) + key));
    if (!asked && !forced) return;
    run.stop = forced ? Stop::Forced : Stop::Asked;
    auto first = asked && forced ? std::min(*asked, *forced) : asked ? *asked : *forced;
    run.stop_asked_ms_ago = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - first).count());
}

// Whether the noted run goes on: while its emulator lives, or, for a game, has ended but awaits the
// reap of its launcher, which follows the run to its end and records it; else while a process of
// its group lives. An emulator
// id that now names a process started at another time means the group is long gone: the system
// does not give a group's id to a new process while the group has members.
bool goes_on(const Note& note, Processes& table) {
    auto leader = state_of(note.emulator.pid);
    if (leader && leader->started != note.emulator.started) return false;
    if (leader && leader->lives()) return true;
    if (note.game_id != 0 && leader && leader->parent == note.launcher.pid && is_alive(note.launcher)) return true;
    return !table.members(note.emulator).empty();
}

// What one look at the notes found: the runs that go on. The notes of runs that have ended are
// dealt with on the way: an emulator opened alone is forgotten; a game's run is left to its
// launcher while that lives, and is otherwise set apart for whoever followed it; stop notes whose
// run is gone, and set-apart notes nobody took in time, are removed.
std::vector<Note> look(Processes& table) {
    std::vector<Note> going_on;
    auto folder = existing_notes_folder();
    if (!folder) return going_on;
    const auto names = note_names(*folder);
    std::vector<std::string> noted_keys;  // of every run note, ended or not
    for (const auto& name : names) {
        auto note = read_note(name);
        if (!note) continue;
        noted_keys.push_back(process_key(note->emulator));
        if (goes_on(*note, table)) {
            going_on.push_back(std::move(*note));
        } else if (note->game_id == 0) {
            ::unlink((*folder / name).c_str());
        } else if (!is_alive(note->launcher)) {
            move_note(*folder / name, *folder / (std::string(ENDED) + run_key(note->game_id, note->emulator)));
        }
    }
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : names) {
        std::string_view rest = name;
        if (rest.starts_with(STOP) || rest.starts_with(FORCE)) {
            rest.remove_prefix(rest.starts_with(STOP) ? STOP.size() : FORCE.size());
            if (noted_in_key(rest, false) && std::find(noted_keys.begin(), noted_keys.end(), rest) == noted_keys.end())
                ::unlink((*folder / name).c_str());
        } else if (rest.starts_with(ENDED) || rest.starts_with(RECORDING)) {
            auto made = made_at(*folder / name);
            if (made && now - *made > ENDED_KEPT) ::unlink((*folder / name).c_str());
        }
    }
    return going_on;
}

// Every run that goes on, as noted and as this process knows its own, with the stops asked of this
// process's own runs here.
struct Running {
    std::vector<Note> notes;
    std::vector<OwnRun> own;
    std::optional<fs::path> notes_folder;  // where the stops asked of them are noted, if anywhere
};

Running going_on(Processes& table) {
    Running running{look(table), OwnRuns::instance().going_on([&](const Note& note) { return goes_on(note, table); }),
                    existing_notes_folder()};
    for (const auto& own : running.own)
        if (std::none_of(running.notes.begin(), running.notes.end(),
                         [&](const Note& note) { return note.emulator == own.note.emulator; }))
            running.notes.push_back(own.note);
    return running;
}

// The run of a note, with the stop asked of it in any process.
GameRun game_run_of(const Note& note, const Running& running) {
    GameRun run{note.game_id, note.emulator, note.launcher};
    if (running.notes_folder) read_stop(*running.notes_folder, run);
    for (const auto& own : running.own) {
        if (own.note.emulator != note.emulator || own.stop == Stop::None) continue;
        auto ago =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - own.stop_asked_at)
                .count();
        run.stop_asked_ms_ago = run.stop == Stop::None ? ago : std::max(run.stop_asked_ms_ago, ago);
        run.stop = std::max(run.stop, own.stop);
    }
    run.stop_asked_ms_ago = std::max<std::int64_t>(0, run.stop_asked_ms_ago);
    return run;
}

Process this_process() {
    static const Process self = process_now(::getpid()).value_or(Process{::getpid(), 0});
    return self;
}

// Records a run of this process here, then notes it for the others.
Result<void> note_run(Note note, std::string_view kind, std::string_view subject, const fs::path& executable) {
    if (auto data = commands::app_data())
        if (auto holding = engines::entry_holding(*data / "engines", executable)) note.folder = holding->string();
    if (!is_folder_entry(note.folder)) note.folder.clear();
    note.launcher = this_process();
    note.name = fmt::format("{}{}-{}-{}-{}", kind, subject, process_key(note.emulator), process_key(note.launcher),
                            note.folder);
    OwnRuns::instance().add(note);
    // A note of that very process cannot be left over: a process is noted once, by its launcher.
    TRY(make_note(TRY(notes_folder()) / note.name));
    return {};
}

// The display name of the system's emulator; the system's id when it names none.
std::string emulator_name(std::string_view system) {
    auto known = engines::types::System::from_id(system);
    return known ? std::string(known->def().emulator) : std::string(system);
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
    auto state = state_of(pid);
    if (!state) return std::nullopt;
    return Process{pid, state->started};
}

std::int64_t secs_since_start(const Process& process) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return 0;
    return std::max<std::int64_t>(0, now.tv_sec - static_cast<std::int64_t>(process.started / ticks));
}

bool GameRun::launched_here() const { return launcher.pid == ::getpid(); }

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
    Processes table;
    const Running running = going_on(table);
    std::vector<GameRun> games;
    for (const auto& note : running.notes)
        if (note.game_id != 0) games.push_back(game_run_of(note, running));
    std::sort(games.begin(), games.end(), [](const GameRun& a, const GameRun& b) { return a.game_id < b.game_id; });
    return games;
}

std::optional<GameRun> run_of(std::int64_t game_id) {
    for (const auto& run : game_runs())
        if (run.game_id == game_id) return run;
    return std::nullopt;
}

std::vector<EmulatorRun> emulator_runs() {
    Processes table;
    std::vector<EmulatorRun> running;
    for (const auto& note : going_on(table).notes)
        if (note.game_id == 0) running.push_back({note.system, emulator_name(note.system), note.emulator});
    return running;
}

Result<void> note_game_run(std::int64_t game_id, const Process& emulator, const fs::path& executable) {
    Note note;
    note.game_id = game_id;
    note.emulator = emulator;
    return note_run(std::move(note), RUN, std::to_string(game_id), executable);
}

void forget_game_run(const Process& emulator) { OwnRuns::instance().remove(emulator); }

Result<void> note_emulator_run(std::string_view system, const Process& emulator, const fs::path& executable) {
    if (system.empty() || !is_folder_entry(system)) return fail("Système inconnu");
    Note note;
    note.system = system;
    note.emulator = emulator;
    return note_run(std::move(note), ALONE, system, executable);
}

void forget_emulator_run(const Process& emulator) {
    OwnRuns::instance().remove(emulator);
    auto folder = existing_notes_folder();
    if (!folder) return;
    for (const auto& name : note_names(*folder))
        if (auto note = read_note(name); note && note->game_id == 0 && note->emulator == emulator)
            ::unlink((*folder / name).c_str());
}

bool others_in_group(const Process& emulator) { return !Processes().members(emulator).empty(); }

EndTaken::~EndTaken() {
    if (!note_.empty()) ::unlink(note_.c_str());
}

std::optional<EndTaken> take_end(std::int64_t game_id, const Process& emulator) {
    auto folder = existing_notes_folder();
    if (!folder) return std::nullopt;
    const fs::path recording = *folder / (std::string(RECORDING) + run_key(game_id, emulator));
    bool taken = false;
    for (const auto& name : note_names(*folder))
        if (auto note = read_note(name); note && note->game_id == game_id && note->emulator == emulator)
            taken = taken || move_note(*folder / name, recording);
    if (!taken) taken = move_note(*folder / (std::string(ENDED) + run_key(game_id, emulator)), recording);
    if (!taken) return std::nullopt;
    remove_stop_notes(*folder, emulator);
    return EndTaken(recording);
}

void wait_for_record(std::int64_t game_id, const Process& emulator) {
    auto folder = existing_notes_folder();
    if (!folder) return;
    const fs::path recording = *folder / (std::string(RECORDING) + run_key(game_id, emulator));
    auto deadline = std::chrono::steady_clock::now() + RECORD_WAIT;
    struct stat info {};
    while (::lstat(recording.c_str(), &info) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(RECORD_LOOK);
}

Result<bool> note_stop(const Process& emulator, Stop stop) {
    auto first_here = OwnRuns::instance().note_stop(emulator, stop);
    auto noted = [&]() -> Result<bool> {
        auto prefix = stop == Stop::Forced ? FORCE : STOP;
        return make_note(TRY(notes_folder()) / (std::string(prefix) + process_key(emulator)));
    }();
    if (!first_here) return noted;
    // Another process may have asked first; without a note, this process alone can have.
    return *first_here && noted.value_or(true);
}

void withdraw_stop(const Process& emulator) {
    OwnRuns::instance().withdraw_stop(emulator);
    if (auto folder = existing_notes_folder())
        ::unlink((*folder / (std::string(STOP) + process_key(emulator))).c_str());
}

Result<void> signal_run(const Process& emulator, int signal) {
    if (emulator.pid <= 1) return {};
    auto leader = state_of(emulator.pid);
    if (leader && leader->started != emulator.started) return {};  // the run is long over
    if (leader && leader->group == emulator.pid) {
        if (::kill(-emulator.pid, signal) != 0 && errno != ESRCH) return fail(system_text(errno));
        return {};
    }
    // The emulator has gone (a wrapper ended by an earlier stop) or left its group: what it
    // started goes on in the group, and each of those is reached on its own.
    auto members = Processes().members(emulator);
    if (leader && leader->lives()) members.push_back(*leader);
    for (const auto& member : members) processes::signal_checked(member, member.group, signal);
    return {};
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
    const pid_t self = ::getpid();
    for (pid_t pid : processes::all_pids()) {
        if (pid == self) continue;
        auto exe = processes::executable_of(pid);
        auto cwd = processes::working_folder_of(pid);
        bool runs_from = exe && lies_in(*exe, root);
        if (!runs_from && !(cwd && lies_in(*cwd, root))) continue;
        auto state = state_of(pid);
        if (!state) continue;
        found.push_back(
            {FolderUser{pid, std::nullopt, runs_from ? exe->filename().string() : state->name}, state->group});
    }

    // A game's emulator leads the group of everything it started; a helper it started that works
    // in the folder belongs to the game too, and takes its leader's name otherwise. A run started
    // from the folder uses it whatever its processes run (a script's shell working elsewhere).
    Processes table;
    std::map<pid_t, std::int64_t> game_of;
    const auto data = commands::app_data();
    for (const auto& note : going_on(table).notes) {
        if (note.game_id != 0) game_of[note.emulator.pid] = note.game_id;
        if (note.folder.empty() || !data) continue;
        if (fs::weakly_canonical(*data / "engines" / note.folder, ec).lexically_normal() != root || ec) continue;
        auto leader = state_of(note.emulator.pid);
        std::string name = note.game_id == 0 ? emulator_name(note.system) : leader ? leader->name : std::string();
        found.push_back({FolderUser{note.emulator.pid, std::nullopt, name}, note.emulator.pid});
    }
    std::map<pid_t, std::string> name_of;
    for (const auto& each : found) name_of.try_emplace(each.user.pid, each.user.program);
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

std::vector<fs::path> running_executables() {
    std::vector<fs::path> executables;
    for (pid_t pid : processes::all_pids())
        if (auto exe = processes::executable_of(pid); exe && !exe->empty()) executables.push_back(std::move(*exe));
    return executables;
}

}  // namespace runs
