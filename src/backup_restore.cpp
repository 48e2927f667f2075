// Putting the files of a backup archive back where its manifest says they came from.
//
// An archive is outside input: anyone can drop a zip into the backups folder, and its manifest
// can name any path. So a restore writes only where a backup would have read — the DS save files
// of the library's games, and files below the save folders of a GameCube/Wii user folder the
// program uses, created when missing — and below such a save folder it walks the path one folder
// at a time without following links, nor follows one at the file's own place, as the backup
// reads none there. A manifest's path is split into plain names once, as the system would read
// it, and both the check and every system call use those names. A name is written back from its
// exact bytes, or not at all. Each file is first written beside its destination and renamed over
// it only once the entry has been read and checked whole, after the side copy of the file it
// replaces: a damaged entry or a full disk leaves the save as it was. An entry that cannot be
// restored is reported and the restore goes on with the others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <zip.h>

#include "backup.h"
#include "util/files.h"
#include "util/outside_path.h"
#include "util/text.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

// A manifest of 20,000 saves is a few megabytes; anything far beyond is not ours.
constexpr zip_uint64_t MAX_MANIFEST_BYTES = 64ull << 20;
// Larger than any save or Wii memory image; an entry announcing more is refused before reading.
constexpr zip_uint64_t MAX_ENTRY_BYTES = 4ull << 30;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // For a file written: the close can be the first to report that its data did not reach the disk.
    Result<void> close() {
        int closing = std::exchange(fd, -1);
        if (::close(closing) != 0 && errno != EINTR) return fail(system_text(errno));
        return {};
    }
};

// ---- where an entry may be written ----

constexpr const char* REFUSED =
    "emplacement refusé : ce n'est ni la sauvegarde d'un jeu DS de la bibliothèque, ni un fichier des dossiers GC, Wii "
    "ou StateSaves de Dolphin";

// The names of an absolute path that names a file. A manifest's path is split here once, and
// only these names ever reach a comparison or a system call: "..\0" is not "..", but it is to
// the kernel. A backup wrote the path as it read it, "//", "/./" and a tab in a folder's name
// included, so it is split the way the system reads it.
Result<std::vector<std::string>> file_names(std::string_view path) {
    auto split = TRY(outside_path::split_path(path));
    if (!split.absolute || split.names_folder || split.names.empty()) return fail(REFUSED);
    return std::move(split.names);
}

// The names of one of the program's own places, split as a manifest's path is, so that both
// are compared by what they name.
std::optional<std::vector<std::string>> own_names(const fs::path& path, bool names_a_file) {
    auto split = outside_path::split_path(path.native());
    if (!split || !split->absolute || (names_a_file && (split->names_folder || split->names.empty())))
        return std::nullopt;
    return std::move(split->names);
}

fs::path path_of(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
    fs::path path("/");
    for (auto it = begin; it != end; ++it) path /= *it;
    return path;
}

// Where one entry goes: a base folder, created with its ancestors when missing and opened as it
// is (links followed, as the backup followed them), the folders below it walked without
// following links, and the file's name. A link at the file's own place is written through only
// where the backup reads through it: a DS save beside its game.
struct Destination {
    fs::path base;
    std::vector<std::string> folders;
    std::string file_name;
    bool through_file_link = false;
};

// The places a restore may write to, with their paths split into names once.
class Places {
public:
    explicit Places(const RestoreTargets& targets) {
        for (const auto& save : targets.ds_saves)
            if (auto names = own_names(save, true)) ds_saves_.insert(std::move(*names));
        for (const auto& user_dir : targets.dolphin_user_dirs)
            if (auto names = own_names(user_dir, false)) user_dirs_.push_back(std::move(*names));
    }

    Result<Destination> destination_of(std::string_view path) const {
        auto names = TRY(file_names(path));
        for (const auto& base : user_dirs_) {
            if (names.size() < base.size() + 2) continue;
            if (!std::equal(base.begin(), base.end(), names.begin())) continue;
            auto save_folder = names.begin() + static_cast<long>(base.size());
            if (std::find(std::begin(DOLPHIN_SAVE_FOLDERS), std::end(DOLPHIN_SAVE_FOLDERS), *save_folder) ==
                std::end(DOLPHIN_SAVE_FOLDERS))
                continue;
            return Destination{path_of(names.begin(), save_folder + 1),
                               {save_folder + 1, names.end() - 1},
                               names.back()};
        }
        if (ds_saves_.contains(names))
            return Destination{path_of(names.begin(), names.end() - 1), {}, names.back(), true};
        return fail(REFUSED);
    }

private:
    std::set<std::vector<std::string>> ds_saves_;
    std::vector<std::vector<std::string>> user_dirs_;
};

constexpr const char* THROUGH_A_LINK = "le chemin passe par un lien symbolique, que la restauration ne suit pas";
constexpr const char* FILE_IS_A_LINK = "le fichier est un lien symbolique, que la restauration ne suit pas";

// Opens the destination's folder, creating what is missing. Below the base folder each step is
// a real folder, never a link.
Result<Fd> open_destination_folder(const Destination& destination) {
    std::error_code ec;
    fs::create_directories(destination.base, ec);
    if (ec) return fail(ec.message());
    Fd folder(::open(destination.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return fail(system_text(errno));
    for (const auto& name : destination.folders) {
        if (::mkdirat(folder.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_text(errno));
        Fd next(::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            int error = errno;
            struct stat st {};
            if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return fail(THROUGH_A_LINK);
            return fail(system_text(error));
        }
        folder = std::move(next);
    }
    return folder;
}

// ---- writing one file ----

// A file created beside the destination, removed unless it was renamed into place.
struct SiblingFile {
    int folder = -1;
    std::string name;
    Fd file;
    files::FileLock writing;  // destroyed after the removal, so no one takes the file for a dead one

    ~SiblingFile() {
        if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
    }
    Result<void> rename_to(const std::string& target) {
        if (::renameat(folder, name.c_str(), folder, target.c_str()) != 0) return fail(system_text(errno));
        name.clear();
        return {};
    }
};

// A short name of its own, whatever the length of the file it stands in for: a save's name may
// already fill all the bytes a folder allows for a name.
Result<void> open_sibling(SiblingFile& sibling, int folder) {
    auto made = TRY(files::create_temporary_at(folder, 0666));
    sibling.folder = folder;
    sibling.name = std::move(made.name);
    sibling.file = Fd(made.fd);
    sibling.writing = std::move(made.writing);
    return {};
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> finish(SiblingFile& sibling, std::optional<mode_t> mode) {
    if (mode && ::fchmod(sibling.file.fd, *mode & 07777) != 0) return fail(system_text(errno));
    if (files::sync_to_disk(sibling.file.fd) != 0) return fail(system_text(errno));
    return sibling.file.close();
}

// Reads one archive entry to its end in chunks, handing each to `sink`; libzip checks the
// checksum when the end is reached. An entry holding more than its announced size is refused.
Result<void> stream_entry(zip_t* zip, zip_uint64_t index, zip_uint64_t size,
                          const std::function<Result<void>(const char*, std::size_t)>& sink) {
    zip_file_t* entry = zip_fopen_index(zip, index, 0);
    if (!entry) return fail(zip_strerror(zip));
    std::vector<char> buffer(1 << 16);
    zip_uint64_t total = 0;
    Result<void> result;
    for (;;) {
        zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) {
            result = fail(zip_file_strerror(entry));
            break;
        }
        if (n == 0) break;
        total += static_cast<zip_uint64_t>(n);
        if (total > size) {
            result = fail("Archive invalide : une entrée contient plus de données que sa taille annoncée");
            break;
        }
        result = sink(buffer.data(), static_cast<std::size_t>(n));
        if (!result) break;
    }
    int closed = zip_fclose(entry);
    if (result && closed != 0) result = fail(zip_error_text(closed));
    return result;
}

// Copies the file that is about to be replaced to the side copy's name, replacing an older side
// copy.
Result<void> make_side_copy(int from_folder, const std::string& from_name, int to_folder,
                            const std::string& side_copy_name, mode_t mode) {
    Fd source(::openat(from_folder, from_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.fd < 0) return fail(system_text(errno));
    SiblingFile copy;
    TRY_VOID(open_sibling(copy, to_folder));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        if (n == 0) break;
        TRY_VOID(write_all(copy.file.fd, buffer.data(), static_cast<std::size_t>(n)));
    }
    TRY_VOID(finish(copy, mode));
    return copy.rename_to(side_copy_name);
}

Result<void> check_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("ce n'est pas un fichier ordinaire");
    return {};
}

// The file an entry replaces: the destination itself, or, when a DS save is a link the user
// placed to a regular file (a save kept in a synchronised folder), the link's target in its own
// folder, so the link stays and its target gets the bytes. Below the emulator's save folders a
// link is never the user's save: the backup does not read it, and a save pack unpacked there
// can bring one that leads anywhere.
struct Replaced {
    Fd target_folder;  // open only when the destination is a link
    int folder = -1;
    std::string name;
    std::optional<mode_t> mode;  // the existing file's permission bits; nothing for a new file
};

Result<Replaced> link_target(const Destination& destination) {
    constexpr const char* NOT_A_FILE = "lien symbolique qui ne mène pas à un fichier ordinaire";
    fs::path link = destination.base;
    for (const auto& name : destination.folders) link /= name;
    link /= destination.file_name;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr), &std::free);
    if (!resolved) return fail(errno == ENOENT ? std::string(NOT_A_FILE) : system_text(errno));
    fs::path target(resolved.get());
    Replaced replaced;
    replaced.target_folder = Fd(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (replaced.target_folder.fd < 0) return fail(system_text(errno));
    replaced.folder = replaced.target_folder.fd;
    replaced.name = target.filename();
    struct stat st {};
    if (::fstatat(replaced.folder, replaced.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(system_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(NOT_A_FILE);
    replaced.mode = st.st_mode;
    return replaced;
}

Result<Replaced> file_replaced(int folder, const Destination& destination) {
    Replaced replaced;
    replaced.folder = folder;
    replaced.name = destination.file_name;
    struct stat st {};
    if (::fstatat(folder, destination.file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return replaced;
        return fail(system_text(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        if (!destination.through_file_link) return fail(FILE_IS_A_LINK);
        return link_target(destination);
    }
    TRY_VOID(check_regular(st));
    replaced.mode = st.st_mode;
    return replaced;
}

// A file as this restore knows it: its folder's device and inode and its name, so that two
// spellings of one path, or a link and its target, are the same file.
using FileId = std::tuple<dev_t, ino_t, std::string>;

Result<FileId> file_id(int folder, const std::string& name) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return fail(system_text(errno));
    return FileId{st.st_dev, st.st_ino, name};
}

// The longest name the folder's file system takes; the common 255 bytes when it does not say.
std::size_t longest_name(int folder) {
    long longest = ::fpathconf(folder, _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

// What this restore has written so far.
struct Written {
    std::set<FileId> files;          // restored files and their side copies
    std::set<zip_uint64_t> entries;  // archive entries, by index
    std::set<std::pair<dev_t, ino_t>> cleared_folders;
};

// A restore killed midway left its temporary files in the save folders it wrote to, hidden among
// the saves, where the emulator never removes them: each folder this restore writes to is cleared
// of them once, before its first write.
void clear_killed_restores(int folder, Written& written) {
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !written.cleared_folders.emplace(st.st_dev, st.st_ino).second) return;
    files::clear_dead_temporaries_at(folder);
}

// Whether the regular file `name` of the folder holds exactly the entry's bytes: its size is
// compared first, then its content, a chunk at a time. It is opened without following a link, as
// file_replaced has already resolved the one link a restore writes through.
Result<bool> holds_entry(zip_t* zip, zip_uint64_t index, zip_uint64_t size, int folder, const std::string& name) {
    Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return fail(system_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(system_text(errno));
    if (!S_ISREG(st.st_mode) || static_cast<zip_uint64_t>(st.st_size) != size) return false;
    std::vector<char> ours(1 << 16);
    bool same = true;
    zip_uint64_t compared_bytes = 0;
    // A difference ends the reading; stream_entry reports it as a failure, told apart by `same`.
    auto compared = stream_entry(zip, index, size, [&](const char* data, std::size_t length) -> Result<void> {
        while (length > 0) {
            ssize_t n = ::read(file.fd, ours.data(), std::min(length, ours.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(system_text(errno));
            if (n == 0 || std::memcmp(ours.data(), data, static_cast<std::size_t>(n)) != 0) {
                same = false;
                return fail("");
            }
            data += n;
            length -= static_cast<std::size_t>(n);
            compared_bytes += static_cast<zip_uint64_t>(n);
        }
        return {};
    });
    if (!same) return false;
    if (!compared) return fail(compared.error());
    // An entry that ends before its announced size matched only the beginning of the file.
    return compared_bytes == size;
}

// What writing one entry did besides the file itself.
struct EntryWritten {
    bool up_to_date = false;                         // the file already held the entry's bytes
    std::optional<std::string> shortened_side_copy;  // its name, when the usual one was too long
};

Result<EntryWritten> restore_entry(zip_t* zip, zip_uint64_t index, zip_uint64_t size, const Destination& destination,
                                   Written& written) {
    Fd folder = TRY(open_destination_folder(destination));
    Replaced replaced = TRY(file_replaced(folder.fd, destination));
    std::size_t name_max = longest_name(folder.fd);
    std::string side_copy_name = backup::side_copy_name(destination.file_name, name_max);
    FileId file = TRY(file_id(replaced.folder, replaced.name));
    FileId side_copy = TRY(file_id(folder.fd, side_copy_name));
    // Writing a file twice would replace its side copy, the user's own file, with what this
    // restore wrote the first time.
    if (written.files.contains(file) || (replaced.mode && written.files.contains(side_copy)))
        return fail("ce fichier, ou sa copie de sécurité, a déjà été écrit par cette restauration");
    clear_killed_restores(replaced.folder, written);
    clear_killed_restores(folder.fd, written);

    // A file that already holds the backup's bytes is left as it is: written again, it would get a
    // side copy of those same bytes in place of the one that keeps what the user had before an
    // earlier restore of this archive, or before a restore that stopped halfway.
    if (replaced.mode && TRY(holds_entry(zip, index, size, replaced.folder, replaced.name))) {
        written.files.insert(file);
        written.entries.insert(index);
        return EntryWritten{true, std::nullopt};
    }

    SiblingFile restored;
    TRY_VOID(open_sibling(restored, replaced.folder));
    TRY_VOID(stream_entry(zip, index, size, [&](const char* data, std::size_t length) {
        return write_all(restored.file.fd, data, length);
    }));
    TRY_VOID(finish(restored, replaced.mode));
    EntryWritten outcome;
    if (replaced.mode) {
        auto copied = make_side_copy(replaced.folder, replaced.name, folder.fd, side_copy_name, *replaced.mode);
        if (!copied)
            return fail(
                fmt::format("copie de sécurité impossible ({}) ; le fichier n'a pas été remplacé", copied.error()));
        written.files.insert(side_copy);
        if (side_copy_shortened(destination.file_name, name_max)) outcome.shortened_side_copy = side_copy_name;
    }
    TRY_VOID(restored.rename_to(replaced.name));
    written.files.insert(file);
    written.entries.insert(index);
    return outcome;
}

// ---- the archive ----

struct ZipReader {
    zip_t* zip = nullptr;
    ~ZipReader() {
        if (zip) zip_discard(zip);
    }
};

// The entry's index when the archive holds a regular file of that name; a link or a folder
// entry is never turned into a save.
std::optional<zip_uint64_t> file_entry(zip_t* zip, const std::string& name) {
    zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        mode_t mode = attributes >> 16;
        if (S_ISLNK(mode) || S_ISDIR(mode)) return std::nullopt;
    }
    if (name.ends_with('/')) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
}

Result<zip_uint64_t> entry_size(zip_t* zip, zip_uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return fail(zip_strerror(zip));
    return st.size;
}

Result<std::string> read_manifest(zip_t* zip) {
    zip_int64_t index = zip_name_locate(zip, std::string(MANIFEST_NAME).c_str(), 0);
    if (index < 0) return fail("Archive invalide : manifeste absent");
    zip_uint64_t size = TRY(entry_size(zip, static_cast<zip_uint64_t>(index)));
    if (size > MAX_MANIFEST_BYTES) return fail("Archive invalide : manifeste trop volumineux");
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    TRY_VOID(stream_entry(zip, static_cast<zip_uint64_t>(index), size, [&](const char* data, std::size_t length) {
        text.append(data, length);
        return Result<void>();
    }));
    if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// Whether a manifest's path names a file that a restore leaves beside the saves: an archive made
// before backups left them out holds such files, and they are not saves.
bool names_restore_leftover(const ManifestEntry& entry) {
    auto path = original_path(entry);
    if (!path) return false;
    auto split = outside_path::split_path(*path);
    return split && !split->names_folder && !split->names.empty() && restore_leftover(split->names.back());
}

// The path of a side copy kept under a shortened name, for the log.
std::string side_copy_path(const Destination& destination, const std::string& side_copy_name) {
    fs::path path = destination.base;
    for (const auto& name : destination.folders) path /= name;
    return text::path_text(path / side_copy_name);
}

// What restoring one manifest entry did, for the report.
struct Restored {
    bool up_to_date = false;
    std::optional<ShortenedSideCopy> shortened_side_copy;
};

// Writes one manifest entry back, or says why not.
Result<Restored> restore_one(zip_t* zip, const ManifestEntry& entry, const Places& places, Written& written) {
    auto destination = TRY(places.destination_of(TRY(original_path(entry))));
    auto index = file_entry(zip, entry.archive);
    if (!index)
        return fail(fmt::format("l'archive ne contient pas de fichier « {} »", outside_path::visible(entry.archive)));
    // A backup stores each save in an entry of its own; an entry named again would only fill the
    // disk with copies of one file.
    if (written.entries.contains(*index))
        return fail(
            fmt::format("l'entrée « {} » a déjà été restaurée vers un autre fichier : une sauvegarde ne "
                        "nomme chaque entrée qu'une fois",
                        outside_path::visible(entry.archive)));
    zip_uint64_t size = TRY(entry_size(zip, *index));
    if (size > MAX_ENTRY_BYTES)
        return fail(fmt::format("l'entrée « {} » annonce {} octets, plus qu'aucune sauvegarde",
                                outside_path::visible(entry.archive), size));
    auto outcome = TRY(restore_entry(zip, *index, size, destination, written));
    Restored restored{outcome.up_to_date, std::nullopt};
    if (outcome.shortened_side_copy)
        restored.shortened_side_copy =
            ShortenedSideCopy{entry.original, side_copy_path(destination, *outcome.shortened_side_copy)};
    return restored;
}

}  // namespace

Result<RestoreReport> restore(const fs::path& archive, const RestoreTargets& targets) {
    // Not blocking: a pipe dropped into the backups folder fails to read instead of waiting.
    int fd = ::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    int error = 0;
    ZipReader reader{zip_fdopen(fd, 0, &error)};
    if (!reader.zip) {
        ::close(fd);
        return fail(zip_error_text(error));
    }
    auto entries = TRY(parse_manifest(TRY(read_manifest(reader.zip))));

    Places places(targets);
    Written written;
    RestoreReport report;
    for (const auto& entry : entries) {
        if (names_restore_leftover(entry)) {
            report.left_out.push_back(entry.original);
            continue;
        }
        auto restored = restore_one(reader.zip, entry, places, written);
        if (!restored) {
            report.not_restored.push_back({entry.original, restored.error()});
            continue;
        }
        ++(restored->up_to_date ? report.up_to_date : report.restored);
        if (restored->shortened_side_copy)
            report.shortened_side_copies.push_back(std::move(*restored->shortened_side_copy));
    }
    return report;
}

}  // namespace backup
