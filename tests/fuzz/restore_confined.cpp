// Fuzz target for restoring a backup, checked by its outcome: whatever the archive's manifest says,
// a restore writes only where a backup reads. The input is a manifest text in which "~" stands for
// the folder of the run; the archive gets a file entry (a link entry when its name starts with "L")
// for each name the manifest gives, holding that name. Each run restores into a fresh copy of a
// small user's folder; then every file, folder and link of the fuzzer's own folder must be as it
// was except below the save places, and every path the manifest could reach outside that folder
// (its text read up to a NUL, per name or whole, as a system call would) must not have appeared or
// been replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

#include "backup.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void escaped(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "restore wrote outside its places: %s: %s\n", what.c_str(), path.c_str());
    std::abort();
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The fuzzer's folder: the run's folder, a folder beside it that nothing may touch, and the archive.
struct Layout {
    fs::path own;
    fs::path run;
    fs::path archive;
    backup::RestoreTargets targets;

    Layout() {
        // In memory when the machine has it: a run makes and removes a dozen files.
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/kestrova-fuzz-restore-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        own = pattern;
        run = own / "run";
        archive = own / "archive.zip";
        write(own / "outside/victim", "victim");
        for (const char* game : {"Mario", "Link"})
            for (auto extension : backup::DS_SAVE_EXTENSIONS)
                targets.ds_saves.push_back(run / "games" / (std::string(game) + "." + std::string(extension)));
        targets.dolphin_user_dirs.push_back(run / "dolphin");
    }
    // Kept after a crash, to be looked at.
    ~Layout() {
        std::error_code ignored;
        fs::remove_all(own, ignored);
    }

    // A user's folder as a restore finds it: existing saves, a save linked by the user, a link out
    // of a save folder and one at an emulator save's own place, and files a restore must leave alone.
    void reset() const {
        fs::remove_all(run);
        write(run / "games/Mario.nds", "rom");
        write(run / "games/Mario.sav", "mario");
        write(run / "cloud/Link.sav", "link");
        fs::create_symlink(run / "cloud/Link.sav", run / "games/Link.sav");
        write(run / "dolphin/GC/USA/card.raw", "card");
        write(run / "dolphin/Config/Dolphin.ini", "config");
        fs::create_directories(run / "dolphin/Wii");
        fs::create_symlink(own / "outside", run / "dolphin/Wii/escape");
        fs::create_symlink(own / "outside/victim", run / "dolphin/GC/USA/planted.gci");
    }

    // Where a restore may leave changes: the DS saves with their side copies, the user's linked save,
    // and anything below the emulator's save folders (but for the link that leads out of them).
    bool may_change(const fs::path& path) const {
        if (path == run / "cloud/Link.sav" || path == run / "dolphin/Wii/escape") return path == run / "cloud/Link.sav";
        for (const auto& save : targets.ds_saves)
            if (path == save || path == fs::path(save.native() + std::string(backup::SIDE_COPY_SUFFIX))) return true;
        for (auto folder : backup::DOLPHIN_SAVE_FOLDERS) {
            fs::path base = run / "dolphin" / folder;
            auto relative = path.lexically_relative(base);
            if (path == base || (!relative.empty() && *relative.begin() != "..")) return true;
        }
        return false;
    }

    // Everything below the fuzzer's folder, links not followed, but for the places that may change.
    // A restore's temporary file left behind is a fault, unless the manifest named it itself.
    std::map<std::string, std::string> state(const std::set<std::string>& named = {}) const {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(own); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            std::string name = path.filename().native();
            if (name.find(".kestrova-tmp-") != std::string::npos && !named.contains(name))
                escaped("temporary file left", path);
            if (path == archive || may_change(path)) continue;
            std::string what = it->is_symlink()     ? "link " + fs::read_symlink(path).native()
                               : it->is_directory() ? "folder"
                                                    : "file " + std::to_string(it->file_size());
            if (it->is_regular_file() && !it->is_symlink()) {
                std::ifstream in(path, std::ios::binary);
                what.append(std::istreambuf_iterator<char>(in), {});
            }
            found[path.native()] = std::move(what);
        }
        return found;
    }
};

const Layout& layout() {
    static const Layout instance;
    return instance;
}

// The paths a system call could be handed for a text: the whole text up to its first NUL, and each
// name cut at its first NUL; each with the folders leading to it.
std::set<fs::path> reachable(const std::string& text) {
    std::string per_name;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('/', start), text.size());
        std::string_view name(text.data() + start, end - start);
        per_name.append(name.substr(0, name.find('\0')));
        if (end < text.size()) per_name += '/';
        start = end + 1;
    }
    std::set<fs::path> paths;
    for (const std::string& view : {text.substr(0, text.find('\0')), per_name}) {
        fs::path path = fs::path(view).lexically_normal();
        if (!path.is_absolute()) continue;
        for (fs::path prefix = path; prefix.has_relative_path(); prefix = prefix.parent_path()) paths.insert(prefix);
    }
    return paths;
}

bool below(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// What is at a path outside the fuzzer's folder: nothing, or the file's identity and size.
std::string identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void write_archive(const fs::path& path, const std::string& manifest,
                   const std::vector<backup::ManifestEntry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) std::abort();
    auto add = [&](const std::string& name, const std::string& content, bool link) {
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return;
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (link)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    };
    for (const auto& entry : entries) add(entry.archive, entry.archive, entry.archive.starts_with('L'));
    add(std::string(backup::MANIFEST_NAME), manifest, false);
    // The entries' bytes are read here, from the caller's strings.
    if (zip_close(zip) != 0) std::abort();
}

}  // namespace

// Each run allocates a few 64 KiB read buffers; filling them and cycling them through a large
// quarantine cost more than the restore itself.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0:quarantine_size_mb=8"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout& place = layout();
    std::string manifest;
    for (char c : std::string_view(reinterpret_cast<const char*>(data), size)) {
        if (c == '~')
            manifest += place.run.native();
        else
            manifest += c;
    }
    auto entries = backup::parse_manifest(manifest);
    if (!entries) return 0;

    static const auto initial = (place.reset(), place.state());
    place.reset();
    std::map<fs::path, std::string> outside;
    std::set<std::string> named;
    for (const auto& entry : *entries) {
        for (std::size_t start = 0; start <= entry.original.size();) {
            std::size_t end = std::min(entry.original.find('/', start), entry.original.size());
            named.insert(entry.original.substr(start, end - start));
            start = end + 1;
        }
        for (const auto& path : reachable(entry.original))
            if (!below(path, place.own) && path != place.own) outside.emplace(path, identity(path));
    }
    write_archive(place.archive, manifest, *entries);

    (void)backup::restore(place.archive, place.targets);

    for (const auto& [path, before] : outside) {
        std::string after = identity(path);
        std::error_code ec;
        if (after != before && (before.empty() || fs::is_regular_file(fs::symlink_status(path, ec))))
            escaped(before.empty() ? "appeared" : "replaced", path);
    }
    auto now = place.state(named);
    if (now != initial) {
        for (const auto& [path, what] : now)
            if (!initial.contains(path) || initial.at(path) != what) escaped("changed or appeared", path);
        for (const auto& [path, what] : initial)
            if (!now.contains(path)) escaped("disappeared", path);
    }
    return 0;
}
