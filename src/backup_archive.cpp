// Writing a backup archive with libzip, and the manifest that maps its entries back to the
// paths they came from.
//
// Save files are streamed: libzip reads each one through a small callback while it compresses
// it, so memory stays flat whatever the size of the saves. libzip does all of its writing when
// the archive is closed, which is also when a save that vanished or became unreadable since the
// list was made is noticed; such a file is then left out and the archive written again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>
#include <zip.h>

#include "backup.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

constexpr int DEFLATE_LEVEL = 6;
// What invalid UTF-8 becomes in a path's text.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The entries' modification time: the moment the archive is written, in UTC, as a DOS date
// and time (2-second steps, years 1980 to 2107).
struct DosTime {
    zip_uint16_t time = 0;
    zip_uint16_t date = (1 << 5) | 1;  // 1980-01-01
};

DosTime dos_time_utc(std::time_t now) {
    std::tm utc{};
    if (!::gmtime_r(&now, &utc) || utc.tm_year < 80 || utc.tm_year > 207) return {};
    DosTime dos;
    dos.time = static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    dos.date = static_cast<zip_uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    return dos;
}

// One save file as libzip reads it: opened when its entry is compressed, closed right after.
// A failure is remembered so that the file can be left out of the next attempt.
struct FileSource {
    fs::path path;
    std::uint64_t size_hint = 0;  // lets libzip leave out the Zip64 fields of small entries
    int fd = -1;
    bool failed = false;
    zip_error_t error{};

    FileSource() { zip_error_init(&error); }
    ~FileSource() {
        if (fd >= 0) ::close(fd);
        zip_error_fini(&error);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    zip_int64_t fail_with(int zip_code) {
        failed = true;
        zip_error_set(&error, zip_code, errno);
        return -1;
    }
};

zip_int64_t read_file_source(void* user_data, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<FileSource*>(user_data);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
            source->fd = ::open(source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (source->fd < 0) return source->fail_with(ZIP_ER_OPEN);
            return 0;
        case ZIP_SOURCE_READ:
            for (;;) {
                ssize_t n = ::read(source->fd, data, length);
                if (n >= 0) return n;
                if (errno != EINTR) return source->fail_with(ZIP_ER_READ);
            }
        case ZIP_SOURCE_CLOSE:
            if (source->fd >= 0) ::close(source->fd);
            source->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = source->size_hint;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE: return 0;  // the FileSource belongs to the caller
        default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The size of a save that can be opened for reading now; nothing for any other file.
std::optional<std::uint64_t> readable_size(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The name a save is stored under inside the archive. Only the manifest says where a save goes
// back, so a name libzip cannot store as UTF-8 is replaced: one that is not UTF-8, or one holding
// a control character (libzip refuses most of them, and with them the whole backup).
std::string entry_name(std::size_t position, const fs::path& path) {
    std::string name = path.filename().native();
    bool control =
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (control || !text::is_valid_utf8(name)) name = "fichier";
    return fmt::format("files/{}/{}", position, name);
}

// The exact bytes of a path as a manifest carries them: standard base64, padded.
std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// Strict: padded, nothing but the alphabet.
std::optional<std::string> from_base64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// An open libzip archive, discarded unless closed successfully.
struct ZipHandle {
    zip_t* zip = nullptr;
    ~ZipHandle() {
        if (zip) zip_discard(zip);
    }
};

// Adds one entry from a source (which libzip then owns) with the options every entry shares.
Result<void> add_entry(zip_t* zip, const std::string& name, zip_source_t* source, DosTime when) {
    if (!source) return fail(zip_strerror(zip));
    zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return fail(zip_strerror(zip));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip, entry, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
        zip_file_set_dostime(zip, entry, when.time, when.date, 0) != 0)
        return fail(zip_strerror(zip));
    return {};
}

// Where the archive is written: beside it, so the rename stays on one file system. The pid in
// the name lets a later backup tell a killed backup's file from one still being written.
fs::path temporary_name(const fs::path& archive) {
    static std::atomic<unsigned> counter{0};
    return archive.parent_path() / partial_archive_name(archive.filename().native(), ::getpid(), counter++);
}

struct Attempt {
    std::uint64_t written = 0;
    std::vector<std::size_t> unreadable;  // positions whose file failed while it was read
};

// Writes one archive at `target` from the files not yet known to be unreadable.
Result<Attempt> write_archive(const fs::path& target, const std::vector<fs::path>& files,
                              const std::vector<std::optional<std::uint64_t>>& sizes, DosTime when) {
    // Declared before the archive so that they outlive it: libzip calls them until it is closed
    // or discarded.
    std::vector<std::unique_ptr<FileSource>> sources(files.size());
    int error = 0;
    ZipHandle handle{zip_open(target.c_str(), ZIP_TRUNCATE, &error)};
    if (!handle.zip) {
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, error);
        std::string message = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        return fail(message);
    }
    std::vector<ManifestEntry> manifest;
    for (std::size_t position = 0; position < files.size(); ++position) {
        if (!sizes[position]) continue;
        sources[position] = std::make_unique<FileSource>();
        FileSource& source = *sources[position];
        source.path = files[position];
        source.size_hint = *sizes[position];
        std::string name = entry_name(position, files[position]);
        TRY_VOID(add_entry(handle.zip, name, zip_source_function(handle.zip, read_file_source, &source), when));
        manifest.push_back(manifest_entry(name, files[position]));
    }
    // The manifest goes last, and a restore refuses an archive without one: only a finished
    // backup has it.
    std::string manifest_json = manifest_text(manifest);
    TRY_VOID(add_entry(handle.zip, std::string(MANIFEST_NAME),
                       zip_source_buffer(handle.zip, manifest_json.data(), manifest_json.size(), 0), when));

    int closed = zip_close(handle.zip);
    Attempt attempt;
    for (std::size_t position = 0; position < sources.size(); ++position)
        if (sources[position] && sources[position]->failed) attempt.unreadable.push_back(position);
    if (closed == 0) {
        handle.zip = nullptr;
        attempt.written = manifest.size();
        return attempt;
    }
    if (attempt.unreadable.empty()) return fail(zip_strerror(handle.zip));
    return attempt;  // the archive was not written; the caller tries again without these files
}

// Makes the finished file durable before the rename publishes it under its real name.
Result<void> publish(const fs::path& temporary, const fs::path& archive) {
    int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    int synced = files::sync_to_disk(fd);
    int sync_error = errno;
    ::close(fd);
    if (synced != 0) return fail(system_text(sync_error));
    if (::rename(temporary.c_str(), archive.c_str()) != 0) return fail(system_text(errno));
    int folder = ::open(archive.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);  // the rename itself; a failure here loses nothing already written
        ::close(folder);
    }
    return {};
}

// Removes the temporary file on every way out but a successful publish.
struct TemporaryFile {
    fs::path path;
    bool keep = false;
    ~TemporaryFile() {
        if (!keep) ::unlink(path.c_str());
    }
};

}  // namespace

Result<std::uint64_t> create(const fs::path& archive, const std::vector<fs::path>& files) {
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    if (ec) return fail(ec.message());

    // Created here rather than by libzip so that a folder we cannot write to is reported with
    // the system's own words, and the file gets the usual permissions (0666 less the umask).
    TemporaryFile temporary{temporary_name(archive)};
    int fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(system_text(errno));
    ::close(fd);

    DosTime when = dos_time_utc(std::time(nullptr));
    std::vector<std::optional<std::uint64_t>> sizes;
    sizes.reserve(files.size());
    for (const auto& file : files) sizes.push_back(readable_size(file));

    // Each failed attempt leaves out at least one more file, so this ends.
    for (;;) {
        Attempt attempt = TRY(write_archive(temporary.path, files, sizes, when));
        if (attempt.unreadable.empty()) {
            TRY_VOID(publish(temporary.path, archive));
            temporary.keep = true;
            return attempt.written;
        }
        for (std::size_t position : attempt.unreadable) sizes[position].reset();
    }
}

std::string manifest_text(const std::vector<ManifestEntry>& entries) {
    Json array = Json::array();
    for (const auto& entry : entries) {
        Json element{{"archive", entry.archive}, {"original", entry.original}};
        if (entry.original_bytes) element["original_bytes"] = *entry.original_bytes;
        array.push_back(std::move(element));
    }
    return jsonutil::pretty(array);
}

ManifestEntry manifest_entry(std::string archive, const fs::path& original) {
    const std::string& bytes = original.native();
    ManifestEntry entry{std::move(archive), text::utf8_lossy(bytes)};
    // The text says the path's bytes unless invalid ones were replaced, or unless the name holds a
    // U+FFFD of its own, which a reader could take for a replaced byte.
    if (entry.original != bytes || bytes.find(REPLACEMENT_CHARACTER) != std::string::npos)
        entry.original_bytes = base64(bytes);
    return entry;
}

Result<std::string> original_path(const ManifestEntry& entry) {
    if (!entry.original_bytes) {
        if (entry.original.find(REPLACEMENT_CHARACTER) != std::string::npos)
            return fail(
                "le nom exact du fichier n'est pas connu : le manifeste ne le donne qu'avec des caractères "
                "remplacés (U+FFFD), et la restauration n'écrit pas sous un autre nom");
        return entry.original;
    }
    auto bytes = from_base64(*entry.original_bytes);
    if (!bytes) return fail("le manifeste donne les octets exacts du chemin dans un base64 illisible");
    if (text::utf8_lossy(*bytes) != entry.original)
        return fail("le manifeste se contredit : les octets exacts du chemin ne donnent pas son texte");
    return std::move(*bytes);
}

namespace {

// One manifest element: an object with `archive`, `original` and, when present,
// `original_bytes` (other members ignored), or the two texts as an array in that order.
Result<ManifestEntry> read_manifest_entry(const Json& value) {
    ManifestEntry entry;
    if (value.is_array()) {
        if (value.size() != 2)
            return fail(fmt::format("invalid length {}, expected struct ManifestEntry with 2 elements", value.size()));
        TRY_VOID(jsonutil::read_value(value[0], entry.archive));
        TRY_VOID(jsonutil::read_value(value[1], entry.original));
        return entry;
    }
    if (!value.is_object()) return fail(jsonutil::invalid_type(value, "struct ManifestEntry"));
    for (auto [key, member] : {std::pair{"archive", &entry.archive}, std::pair{"original", &entry.original}}) {
        auto found = value.find(key);
        if (found == value.end()) return fail(fmt::format("missing field `{}`", key));
        TRY_VOID(jsonutil::read_value(*found, *member));
    }
    if (auto found = value.find("original_bytes"); found != value.end())
        TRY_VOID(jsonutil::read_value(*found, entry.original_bytes));
    return entry;
}

}  // namespace

Result<std::vector<ManifestEntry>> parse_manifest(std::string_view text) {
    Json parsed = TRY(jsonutil::parse_strict(text));
    if (!parsed.is_array()) return fail(jsonutil::invalid_type(parsed, "a sequence"));
    std::vector<ManifestEntry> entries;
    entries.reserve(parsed.size());
    for (const auto& element : parsed) entries.push_back(TRY(read_manifest_entry(element)));
    return entries;
}

}  // namespace backup
