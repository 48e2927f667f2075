#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "util/outside_path.h"
#include "util/text.h"

namespace files {

namespace {

tl::unexpected<std::string> system_error(int error) {
    return fail(std::error_code(error, std::generic_category()).message());
}

// Only regular files are read; a folder keeps the system's own wording.
Result<void> check_regular(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    return fail("Ce n'est pas un fichier ordinaire : choisis un fichier");
}

tl::unexpected<std::string> too_large(std::size_t max_bytes) {
    return fail(fmt::format("Fichier trop volumineux : {} Mio au plus", std::max<std::size_t>(1, max_bytes >> 20)));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<int> open_regular(const std::filesystem::path& path) {
    // The type is checked before opening: opening a FIFO, even without blocking, releases a
    // writer waiting on it, and opening a device may act on the device.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return system_error(errno);
    TRY_VOID(check_regular(info));
    // Should the path be swapped for a FIFO meanwhile, O_NONBLOCK keeps open() from waiting and
    // the second check refuses it before any read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return system_error(errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = errno;
        ::close(fd);
        if (S_ISREG(info.st_mode)) return system_error(error);
        return fail(check_regular(info).error());
    }
    // Regular files never block; clear the flag so reads behave plainly.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Descriptor fd(TRY(open_regular(path)));
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return too_large(max_bytes);
    // Start from the stated size (files of /proc state 0) and grow until end of file; one byte
    // past the cap tells an oversized file from one exactly at the cap.
    std::string content;
    std::size_t capacity = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), max_bytes) + 1;
    std::size_t done = 0;
    for (;;) {
        content.resize(capacity);
        ssize_t n = ::read(fd.get(), content.data() + done, capacity - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        if (done > max_bytes) return too_large(max_bytes);
        if (done == capacity) capacity = std::min(capacity * 2, max_bytes + 1);
    }
    content.resize(done);
    return content;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto content = TRY(read_file(path, max_bytes));
    if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

Result<std::string> read_end(const std::filesystem::path& path, std::size_t max_bytes) {
    Descriptor fd(TRY(open_regular(path)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, max_bytes));
    std::string end(wanted, '\0');
    std::size_t done = 0;
    while (done < wanted) {
        ssize_t n = ::pread(fd.get(), end.data() + done, wanted - done, static_cast<off_t>(size - wanted + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    end.resize(done);
    return end;
}

Result<int> create_fresh(const std::filesystem::path& path, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    // O_EXCL: should anything be planted at the name again meanwhile, creating fails.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return system_error(errno);
    return fd;
}

namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;

// A name create_temporary_at makes: the prefix and six of its letters, nothing more.
bool temporary_name(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kRandomLetters || !name.starts_with(kTemporaryPrefix)) return false;
    return name.substr(kTemporaryPrefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// Removes the temporary file `name` of the folder when no writer holds its mark. The mark is a
// lock on the file that its writer takes right after creating it and keeps until it is renamed
// or removed; the system lets it go when the writer dies. Should a writer have created the file
// and not yet marked it, it waits for the lock taken here, finds its file gone and draws another.
bool remove_if_dead(int folder, const char* name) {
    struct stat named {
    }, opened{};
    // Only a regular file is opened: opening a FIFO or a device may block or act on it.
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return false;
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    Descriptor file(fd);
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return false;  // a living writer holds it
    // The name must still lead to the file locked: one renamed into place meanwhile is a real file.
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return false;
    return ::unlinkat(folder, name, 0) == 0;
}

// A name as temporary_name takes it, drawn at random.
Result<std::string> draw_temporary_name() {
    unsigned char random[kRandomLetters];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return system_error(errno);
    std::string name(kTemporaryPrefix);
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

}  // namespace

Result<TemporaryFile> create_temporary_at(int folder, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = TRY(draw_temporary_name());
        int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) return system_error(errno);
            continue;
        }
        auto writing = lock_open_file(fd);
        struct stat info {};
        if (!writing || ::fstat(fd, &info) != 0) {
            auto error = writing ? system_error(errno) : fail(writing.error());
            ::close(fd);
            ::unlinkat(folder, name.c_str(), 0);
            return error;
        }
        if (info.st_nlink > 0) return TemporaryFile{fd, std::move(name), std::move(*writing)};
        // Not yet marked when a cleaner came by, it was taken for a dead writer's and removed.
        ::close(fd);
    }
    return system_error(EEXIST);
}

Result<TemporaryFile> create_temporary_in(const std::filesystem::path& folder, mode_t mode) {
    auto where = folder.empty() ? std::filesystem::path(".") : folder;
    int dir = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return system_error(errno);
    auto made = create_temporary_at(dir, mode);
    ::close(dir);
    if (made) made->name = (where / made->name).string();
    return made;
}

Result<std::optional<TemporaryLink>> link_temporary(const std::filesystem::path& path) {
    auto where = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    Descriptor folder(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return system_error(errno);
    auto base = path.filename();
    Descriptor file(::openat(folder.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        return system_error(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return system_error(errno);
    TRY_VOID(check_regular(info));
    // Marked before it has its second name, so that no cleaner takes that name for a dead writer's.
    auto kept = TRY(lock_open_file(file.get()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = TRY(draw_temporary_name());
        if (::linkat(folder.get(), base.c_str(), folder.get(), name.c_str(), 0) != 0) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
        // The name must lead to the file marked, not to one put at `path` since it was opened.
        struct stat linked {};
        if (::fstatat(folder.get(), name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 || linked.st_dev != info.st_dev ||
            linked.st_ino != info.st_ino) {
            ::unlinkat(folder.get(), name.c_str(), 0);
            return fail("le fichier a changé pendant qu'on le mettait de côté");
        }
        return TemporaryLink{(where / name).string(), std::move(kept)};
    }
    return system_error(EEXIST);
}

std::uint64_t clear_dead_temporaries_at(int folder) {
    // A descriptor of its own for the listing, which closedir closes.
    int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return 0;
    }
    std::uint64_t removed = 0;
    while (dirent* entry = ::readdir(dir))
        if (temporary_name(entry->d_name) && remove_if_dead(listed, entry->d_name)) ++removed;
    ::closedir(dir);
    return removed;
}

std::uint64_t clear_dead_temporaries(const std::filesystem::path& folder) {
    Descriptor opened(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return 0;
    return clear_dead_temporaries_at(opened.get());
}

void fail_writes_past_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

MappedText::MappedText(MappedText&& other) noexcept : address_(other.address_), size_(other.size_) {
    other.address_ = nullptr;
    other.size_ = 0;
}

MappedText::~MappedText() {
    if (address_) ::munmap(address_, size_);
}

Result<MappedText> map_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Descriptor fd(TRY(open_regular(path)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large(max_bytes);
    MappedText mapped;
    if (info.st_size > 0) {
        void* address = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (address == MAP_FAILED) return system_error(errno);
        mapped.address_ = address;
        mapped.size_ = static_cast<std::size_t>(info.st_size);
        ::madvise(address, mapped.size_, MADV_SEQUENTIAL);
    }
    if (!text::is_valid_utf8(mapped.text())) return fail("stream did not contain valid UTF-8");
    return mapped;
}

int sync_to_disk(int fd) {
#ifdef KESTROVA_FUZZ_BUILD
    (void)fd;
    return 0;
#else
    return ::fsync(fd);
#endif
}

int sync_file_system(int fd) {
#ifdef KESTROVA_FUZZ_BUILD
    (void)fd;
    return 0;
#else
    return ::syncfs(fd);
#endif
}

Result<void> write_all_and_sync(int fd, std::string_view content) {
    TRY_VOID(write_all(fd, content));
    if (sync_to_disk(fd) != 0) return system_error(errno);
    return {};
}

Result<void> write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// Writes `content` to a temporary file of its own beside `path`, flushes it, gives it `kept_mode`
// when set (else the mode it was created with) and renames it over `path`.
Result<void> replace_through_temporary(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                       std::optional<mode_t> kept_mode) {
    // Created under a name no file had, so its mode is `mode` narrowed by the umask; a kept mode
    // is set exactly, past the umask, and is the one created with so that the file is never more
    // open meanwhile.
    auto made = TRY(create_temporary_in(path.parent_path(), kept_mode.value_or(mode)));
    std::filesystem::path temporary = made.name;
    int fd = made.fd;
    auto written = write_all_and_sync(fd, content);
    if (written && kept_mode && ::fchmod(fd, *kept_mode) != 0) written = system_error(errno);
    if (::close(fd) != 0 && written) written = system_error(errno);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = system_error(errno);
    if (!written) ::unlink(temporary.c_str());
    return written;
}

// The file a link chain at `path` ends on, in a folder resolved by realpath: the path itself when
// it is no link. The final name may not exist yet (a new file, or a dangling link's target).
Result<std::filesystem::path> final_target(std::filesystem::path path) {
    constexpr int kMostLinks = 40;  // the kernel's own limit for one lookup
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return system_error(errno);
            break;
        }
        if (!S_ISLNK(info.st_mode)) break;
        if (links == kMostLinks) return system_error(ELOOP);
        std::error_code ec;
        auto next = std::filesystem::read_symlink(path, ec);
        if (ec) return fail(ec.message());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    auto name = path.filename();
    // "x/", "." or "..": a folder, never a file to replace.
    if (name.empty() || name == "." || name == "..") return system_error(EISDIR);
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return system_error(errno);
    std::filesystem::path target = std::filesystem::path(resolved) / name;
    std::free(resolved);
    return target;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    return replace_through_temporary(path, content, mode, std::nullopt);
}

Result<void> replace_chosen_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    // The C string the system calls read ends at a NUL: "out\0x" would be checked as one name and
    // written as another.
    if (path.native().find('\0') != std::string::npos)
        return fail(fmt::format("chemin refusé « {} » : il contient un caractère de contrôle",
                                outside_path::visible(path.native())));
    auto target = TRY(final_target(path));
    std::optional<mode_t> kept_mode;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) kept_mode = info.st_mode & 0777;
    // An export killed midway left its temporary file here, beside the user's own files.
    clear_dead_temporaries(target.parent_path());
    return replace_through_temporary(target, content, mode, kept_mode);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace files
