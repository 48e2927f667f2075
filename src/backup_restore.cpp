// Putting the files of a backup archive back where its manifest says they came from.
//
// An archive is outside input: anyone can drop a zip into the backups folder, and its manifest
// can name any path. So a restore writes only where a backup would have read — DS save files,
// and files below the save folders of a GameCube/Wii user folder that exists now — and below
// such a save folder it walks the path one folder at a time without following links. Each file
// is first written beside its destination and renamed over it only once the entry has been read
// and checked whole, after the side copy of the file it replaces: a damaged entry or a full disk
// leaves the save as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

#include "backup.h"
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
};

// ---- where an entry may be written ----

// The names of an absolute path; "." and repeated separators are not names. Nothing for a
// relative path or one that holds "..".
std::optional<std::vector<std::string>> absolute_names(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

// The same for a destination, which must also end with a file's name (not "/" nor "/.").
std::optional<std::vector<std::string>> file_path_names(std::string_view path) {
    auto last_slash = path.rfind('/');
    if (last_slash == std::string_view::npos) return std::nullopt;
    std::string_view last = path.substr(last_slash + 1);
    if (last.empty() || last == ".") return std::nullopt;
    return absolute_names(path);
}

// Where one entry goes: the folder opened as it is (links followed, as the backup followed
// them), the folders below it walked without following links, and the file's name.
struct Destination {
    fs::path base;
    bool create_base_parents = false;  // a DS save's folder is created whole when missing
    std::vector<std::string> folders;
    std::string file_name;
    std::string shown;  // the manifest's path, for messages
};

std::optional<Destination> destination_of(const std::string& original, const RestoreTargets& targets) {
    auto names = file_path_names(original);
    if (!names) return std::nullopt;
    for (const auto& user_dir : targets.dolphin_user_dirs) {
        auto base = absolute_names(user_dir.native());
        if (!base || names->size() < base->size() + 2) continue;
        if (!std::equal(base->begin(), base->end(), names->begin())) continue;
        const std::string& save_folder = (*names)[base->size()];
        if (std::find(std::begin(DOLPHIN_SAVE_FOLDERS), std::end(DOLPHIN_SAVE_FOLDERS), save_folder) ==
            std::end(DOLPHIN_SAVE_FOLDERS))
            continue;
        Destination destination{user_dir / save_folder, false,
                                {names->begin() + static_cast<long>(base->size()) + 1, names->end() - 1},
                                names->back(), original};
        return destination;
    }
    auto extension = file_extension(names->back());
    if (std::find(std::begin(DS_SAVE_EXTENSIONS), std::end(DS_SAVE_EXTENSIONS), extension) == std::end(DS_SAVE_EXTENSIONS))
        return std::nullopt;
    fs::path folder("/");
    for (std::size_t i = 0; i + 1 < names->size(); ++i) folder /= (*names)[i];
    return Destination{folder, true, {}, names->back(), original};
}

std::string link_refused(const Destination& destination) {
    return fmt::format(
        "Restauration interrompue : le chemin de « {} » passe par un lien symbolique, que la restauration ne suit "
        "pas. Remplacez le lien par un vrai dossier ou fichier, puis relancez la restauration.",
        destination.shown);
}

// Opens the destination's folder, creating what is missing. Below the base folder each step is
// a real folder, never a link.
Result<Fd> open_destination_folder(const Destination& destination) {
    std::error_code ec;
    if (destination.create_base_parents) {
        fs::create_directories(destination.base, ec);
        if (ec) return fail(ec.message());
    } else if (::mkdir(destination.base.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(system_text(errno));
    }
    Fd folder(::open(destination.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return fail(system_text(errno));
    for (const auto& name : destination.folders) {
        if (::mkdirat(folder.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_text(errno));
        Fd next(::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            int error = errno;
            struct stat st {};
            if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return fail(link_refused(destination));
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

    ~SiblingFile() {
        if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
    }
    Result<void> rename_to(const std::string& target) {
        if (::renameat(folder, name.c_str(), folder, target.c_str()) != 0) return fail(system_text(errno));
        name.clear();
        return {};
    }
};

Result<void> open_sibling(SiblingFile& sibling, int folder, const std::string& file_name) {
    static std::atomic<unsigned> counter{0};
    sibling.folder = folder;
    for (;;) {
        std::string name = fmt::format(".{}.kestrova-tmp-{}-{}", file_name, ::getpid(), counter++);
        int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            sibling.name = std::move(name);
            sibling.file = Fd(fd);
            return {};
        }
        if (errno != EEXIST) return fail(system_text(errno));
    }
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
    if (::fsync(sibling.file.fd) != 0) return fail(system_text(errno));
    return {};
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

// Copies the file that is about to be replaced to its side-copy name, replacing an older one.
Result<void> make_side_copy(int folder, const std::string& file_name, mode_t mode) {
    Fd source(::openat(folder, file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.fd < 0) return fail(system_text(errno));
    SiblingFile copy;
    TRY_VOID(open_sibling(copy, folder, file_name));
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
    return copy.rename_to(file_name + std::string(SIDE_COPY_SUFFIX));
}

// What is at the destination now: nothing, or a regular file's permission bits.
Result<std::optional<mode_t>> existing_file(int folder, const Destination& destination) {
    struct stat st {};
    if (::fstatat(folder, destination.file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<mode_t>();
        return fail(system_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(link_refused(destination));
    if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fail(fmt::format("Restauration interrompue : « {} » n'est pas un fichier ordinaire", destination.shown));
    return std::optional<mode_t>(st.st_mode);
}

Result<void> restore_entry(zip_t* zip, zip_uint64_t index, zip_uint64_t size, const Destination& destination) {
    Fd folder = TRY(open_destination_folder(destination));
    auto existing = TRY(existing_file(folder.fd, destination));
    SiblingFile restored;
    TRY_VOID(open_sibling(restored, folder.fd, destination.file_name));
    TRY_VOID(stream_entry(zip, index, size, [&](const char* data, std::size_t length) {
        return write_all(restored.file.fd, data, length);
    }));
    TRY_VOID(finish(restored, existing));
    if (existing) {
        auto copied = make_side_copy(folder.fd, destination.file_name, *existing);
        if (!copied)
            return fail(fmt::format("Copie de sécurité de « {} » impossible : {}. Le fichier n'a pas été remplacé.",
                                    destination.shown, copied.error()));
    }
    return restored.rename_to(destination.file_name);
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

}  // namespace

Result<std::uint64_t> restore(const fs::path& archive, const RestoreTargets& targets) {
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

    std::uint64_t restored = 0;
    for (const auto& entry : entries) {
        auto destination = destination_of(entry.original, targets);
        if (!destination) continue;
        auto index = file_entry(reader.zip, entry.archive);
        if (!index) continue;
        zip_uint64_t size = TRY(entry_size(reader.zip, *index));
        if (size > MAX_ENTRY_BYTES)
            return fail(fmt::format("Archive invalide : l'entrée « {} » annonce {} octets, plus qu'aucune sauvegarde",
                                    entry.archive, size));
        TRY_VOID(restore_entry(reader.zip, *index, size, *destination));
        ++restored;
    }
    return restored;
}

}  // namespace backup
