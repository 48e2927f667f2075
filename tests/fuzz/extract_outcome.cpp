// Fuzz target for installing an emulator release over an older one. It checks the outcome, not
// only memory: after every input, nothing but the engine folder exists in the sandbox (no
// staging folder left, nothing written beside or above it), a failed update left the folder
// exactly as it was, and a successful one put a runnable file where it says, kept the user's
// files the release does not ship and made no link that leads out of the folder.
//
// Input: a zip archive as is when it starts with "PK"; otherwise one entry per line, "<kind><name>"
// or "<kind><name>\t<content>", kind one of f (file), x (program, 0755), c (deflate file),
// z (zstd file), d (folder), l (link, content = target), b (file whose checksum is wrong). Files
// are stored uncompressed unless asked: compressing every entry would cost most of each run.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/find_executable.h"
#include "engines/release_install.h"
#include "folder_snapshot.h"
#include "temp_home.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntry;
using fixtures::ZipMethod;

struct Sandbox {
    fs::path root, engines, folder;
    fixtures::FolderSnapshot installed;

    Sandbox() {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        root = base / ("kestrova-fuzz-extract-" + std::to_string(::getpid()));
        engines = root / "engines";
        folder = engines / "gba";
        reset();
        installed = fixtures::snapshot(folder);
    }
    ~Sandbox() { fs::remove_all(root); }

    void write(const fs::path& relative, std::string_view content, fs::perms mode) const {
        fs::create_directories((folder / relative).parent_path());
        FILE* file = std::fopen((folder / relative).c_str(), "wb");
        if (!file) std::abort();
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        fs::permissions(folder / relative, mode);
    }

    // A fresh folder holding an older release, the user's settings beside it and a save.
    void reset() const {
        fs::remove_all(root);
        fs::create_directories(folder);
        write("mgba-qt", "old program", static_cast<fs::perms>(0755));
        write("lib/libmgba.so", "old library", static_cast<fs::perms>(0644));
        write("portable.ini", "edited by the user", static_cast<fs::perms>(0600));
        write("saves/game.sav", "save", static_cast<fs::perms>(0644));
        write("kestrova-version.txt", "old", static_cast<fs::perms>(0644));
        fs::create_symlink("mgba-qt", folder / "current");
    }
};

Sandbox& sandbox() {
    static Sandbox box;
    return box;
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

std::string zip_from_lines(std::string_view text) {
    std::vector<ZipEntry> entries;
    std::vector<std::string> damage;
    while (!text.empty() && entries.size() < 64) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        char kind = line.front();
        line.remove_prefix(1);
        auto tab = line.find('\t');
        std::string name(line.substr(0, tab));
        std::string content(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
        switch (kind) {
            case 'x': entries.push_back({name, content, ZipMethod::Stored, 0100755}); break;
            case 'c': entries.push_back({name, content, ZipMethod::Deflate, 0100644}); break;
            case 'z': entries.push_back({name, content, ZipMethod::Zstd, 0100644}); break;
            case 'd': entries.push_back(fixtures::zip_folder(name)); break;
            case 'l': entries.push_back(fixtures::zip_link(name, content)); break;
            case 'b':
                damage.push_back(
                    "\x01"
                    "DAMAGE" +
                    std::to_string(damage.size()) + "\x02");
                entries.push_back({name, damage.back() + content, ZipMethod::Stored, 0100644});
                break;
            default: entries.push_back({name, content, ZipMethod::Stored, 0100644}); break;
        }
    }
    std::string zip = fixtures::zip_bytes(entries);
    for (const auto& mark : damage)
        if (auto at = zip.find(mark); at != std::string::npos) zip[at + 1] ^= 0x20;
    return zip;
}

// Every link below the folder, followed to its end, stays inside the folder.
void check_links_stay_inside(const fs::path& folder) {
    const fs::path real = fs::canonical(folder);
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (!it->is_symlink()) continue;
        std::error_code ec;
        fs::path reached = fs::weakly_canonical(it->path(), ec);
        if (ec) continue;  // a loop of links reaches nothing
        auto rel = reached.lexically_relative(real);
        if (rel.empty() || *rel.begin() == "..") finding("a link leads out of the folder: " + it->path().string());
    }
}

void check_success(const fs::path& executable, const fs::path& folder, std::string_view input, bool structured) {
    struct stat info {};
    if (executable.parent_path().string().rfind(folder.string(), 0) != 0)
        finding("executable outside: " + executable.string());
    if (::lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        finding("executable not a file: " + executable.string());
    if ((info.st_mode & 0777) != 0755) finding("executable not runnable");
    check_links_stay_inside(folder);
    if (!structured) return;
    auto after = fixtures::snapshot(folder);
    auto& before = sandbox().installed;
    // What the release does not name is carried over as it was.
    for (const char* kept : {"portable.ini", "saves/game.sav"})
        if (input.find(std::string_view(kept).substr(0, 4)) == std::string_view::npos && after[kept] != before[kept])
            finding(std::string("not carried over: ") + kept + " → " + after[kept]);
    if (input.find("kestrova") == std::string_view::npos && after["kestrova-version.txt"] != "f 644 new")
        finding("marker: " + after["kestrova-version.txt"]);
}

}  // namespace

// Most of a run is small allocations; filling each and keeping 256 MB of freed blocks in
// quarantine cost more than the extraction itself.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0:quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Release names are read as UTF-8; under this locale the extraction need not switch per run.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = sandbox();
    box.reset();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool structured = !input.starts_with("PK");
    std::string zip = structured ? zip_from_lines(input) : std::string(input);

    engines::KeptChanges kept;
    auto installed = engines::install_zip(
        zip, box.folder, "new",
        [](const fs::path& staging, const engines::generic::RelativePaths& written) -> Result<fs::path> {
            auto found = engines::generic::find_executable(staging, {"mgba-qt"}, &written);
            if (!found) return fail("exécutable introuvable");
            return found->lexically_relative(staging);
        },
        {}, kept);

    if (names_in(box.root) != std::vector<std::string>{"engines"} ||
        names_in(box.engines) != std::vector<std::string>{"gba"})
        finding("something was left beside the engine folder");
    if (installed)
        check_success(*installed, box.folder, input, structured);
    else if (auto changed = fixtures::differences(box.installed, fixtures::snapshot(box.folder)); !changed.empty())
        finding("a failed update changed the folder (" + installed.error() + "):\n" + changed);
    return 0;
}
