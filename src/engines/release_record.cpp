#include "engines/release_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engines/folder_modes.h"
#include "engines/release_folders.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

// Far above the records of any release (a few hundred bytes a file); only a damaged file is larger.
constexpr std::size_t MAX_RECORDS_BYTES = std::size_t(64) << 20;
// A version marker is one tag; the cap only stops a device or a runaway file planted there.
constexpr std::size_t MAX_MARKER_BYTES = 4096;

std::string system_text(int error) { return std::system_category().message(error); }

// The SHA-256 digest of the file's bytes in hexadecimal; nothing when it cannot be read.
std::optional<std::string> file_sha256(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// What a release wrote at `path`: "f SIZE DIGEST" for a file ("?" for a digest that could not be
// read, which then never matches), "l TARGET" for a link; nothing for anything else.
std::optional<std::string> stamp(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        return "l " + target.string();
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return fmt::format("f {} {}", info.st_size, file_sha256(path).value_or("?"));
}

// Whether `path` is the file or link `recorded` describes. The size is compared before the digest
// is computed, so that most changed files are told from the size alone.
bool matches(const fs::path& path, const std::string& recorded) {
    if (recorded.ends_with(" ?")) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISREG(info.st_mode) && !recorded.starts_with(fmt::format("f {} ", info.st_size))) return false;
    return stamp(path) == recorded;
}

// Calls `visit` with every file, link or other entry that is no folder, below `top` or `top`
// itself when it is no folder. Folders a release shipped without the owner's permission to list
// them are opened for the walk and get their modes back after it.
Result<void> walk_files(const fs::path& top, const std::function<Result<void>(const fs::path&)>& visit) {
    struct stat info {};
    if (::lstat(top.c_str(), &info) != 0) return fail(system_text(errno));
    if (!S_ISDIR(info.st_mode)) return visit(top);
    constexpr mode_t LISTABLE = S_IRUSR | S_IXUSR;
    std::vector<FolderMode> opened;
    if ((info.st_mode & LISTABLE) != LISTABLE) {
        if (::chmod(top.c_str(), (info.st_mode | LISTABLE) & 07777) != 0) return fail(system_text(errno));
        opened.push_back({top, static_cast<mode_t>(info.st_mode & 07777)});
    }
    auto walked = [&]() -> Result<void> {
        TRY_VOID(open_to_owner(top, LISTABLE, opened));
        std::error_code ec;
        for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            if (it->symlink_status(ec).type() != fs::file_type::directory) TRY_VOID(visit(it->path()));
        if (ec) return fail(ec.message());
        return {};
    }();
    auto given_back = give_back_modes(opened);
    TRY_VOID(walked);
    return given_back;
}

// The name a file or link has in the records: its path below the install folder.
std::string key_of(const fs::path& path, const fs::path& folder) {
    return path.lexically_relative(folder).generic_string();
}

std::optional<std::string> read_marker(const fs::path& folder) {
    auto marker = files::read_text_file(folder / VERSION_MARKER, MAX_MARKER_BYTES);
    if (!marker) return std::nullopt;
    return text::trim(*marker);
}

Json to_json(const ReleaseRecords& records) {
    Json out = Json::object();
    if (records.earlier_version) out["earlier_version"] = *records.earlier_version;
    Json entries = Json::object();
    for (const auto& [name, entry] : records.entries) {
        Json files = Json::object();
        for (const auto& [file, file_stamp] : entry.files) files[file] = file_stamp;
        entries[name] = Json{{"version", entry.version}, {"files", std::move(files)}};
    }
    out["entries"] = std::move(entries);
    return out;
}

ReleaseRecords from_json(const Json& in) {
    ReleaseRecords records;
    if (auto it = in.find("earlier_version"); it != in.end() && it->is_string())
        records.earlier_version = it->get<std::string>();
    auto entries = in.find("entries");
    if (entries == in.end() || !entries->is_object()) return records;
    for (const auto& [name, entry] : entries->items()) {
        // Only a plain name at the top of the folder: the file is read, so it names nothing elsewhere.
        // A NUL would make the system calls see a shorter name than the one checked here.
        const fs::path plain(name);
        if (name.empty() || name.find('\0') != std::string::npos || plain != plain.filename() || name == "." ||
            name == "..")
            continue;
        auto version = entry.find("version");
        auto files = entry.find("files");
        if (version == entry.end() || !version->is_string() || files == entry.end() || !files->is_object()) continue;
        RecordedEntry recorded{version->get<std::string>(), {}};
        for (const auto& [file, file_stamp] : files->items())
            if (file_stamp.is_string()) recorded.files[file] = file_stamp.get<std::string>();
        records.entries[name] = std::move(recorded);
    }
    return records;
}

}  // namespace

ReleaseRecords read_records(const fs::path& folder) {
    auto text = files::read_text_file(folder / RELEASE_RECORDS, MAX_RECORDS_BYTES);
    if (!text) return {};
    auto parsed = jsonutil::parse_strict(*text);
    if (!parsed || !parsed->is_object()) return {};
    return from_json(*parsed);
}

Result<void> record_release(const fs::path& staging, const fs::path& folder, const std::string& version,
                            const Copies& copies) {
    std::error_code ec;
    ReleaseRecords records = read_records(folder);
    if (!fs::exists(fs::symlink_status(folder / RELEASE_RECORDS, ec))) records.earlier_version = read_marker(folder);
    // Records of entries that are gone, or that the new release writes again, are dropped.
    std::erase_if(records.entries, [&](const auto& recorded) {
        const fs::path name(recorded.first);
        return !fs::exists(fs::symlink_status(folder / name, ec)) || fs::exists(fs::symlink_status(staging / name, ec));
    });
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name == VERSION_MARKER || name == RELEASE_RECORDS) continue;
        RecordedEntry entry{version, {}};
        TRY_VOID(walk_files(it->path(), [&](const fs::path& path) -> Result<void> {
            // The records are text: a name that is no UTF-8 would be noted under another name than
            // the one on disk, and the file taken for one the user changed at every later update.
            std::string key = key_of(path, staging);
            if (!text::is_valid_utf8(key))
                return fail(fmt::format("Nom de fichier refusé dans la release : « {} »", text::utf8_escaped(key)));
            if (auto written = stamp(path)) entry.files[std::move(key)] = *written;
            return {};
        }));
        records.entries[name.string()] = std::move(entry);
    }
    if (ec) return fail(ec.message());
    // The name the release shipped a copy under is noted as the release wrote it, so that the
    // file kept there stays one changed since it was installed.
    for (const auto& [copy, shipped] : copies) {
        auto written = records.entries.find(copy.begin()->string());
        if (written == records.entries.end()) continue;
        auto stamped = written->second.files.find(copy.generic_string());
        if (stamped == written->second.files.end()) continue;
        auto& entry = records.entries[shipped.begin()->string()];
        entry.version = version;
        entry.files[shipped.generic_string()] = stamped->second;
    }
    return files::replace_file(staging / RELEASE_RECORDS, jsonutil::compact(to_json(records)), 0644);
}

EntryState entry_state(const fs::path& folder, const fs::path& entry, const ReleaseRecords& records) {
    if (entry.empty()) return EntryState::unknown;
    auto recorded = records.entries.find(entry.begin()->string());
    if (recorded == records.entries.end()) return EntryState::unknown;
    const auto& installed = recorded->second.files;
    auto walked = walk_files(folder / entry, [&](const fs::path& path) -> Result<void> {
        auto file = installed.find(key_of(path, folder));
        if (file == installed.end() || !matches(path, file->second)) return fail("changed");
        return {};
    });
    return walked ? EntryState::as_installed : EntryState::changed;
}

std::optional<std::string> marker_version(const fs::path& folder) { return read_marker(folder); }

std::set<std::string> files_as_written(const fs::path& folder, const ReleaseRecords& records,
                                       const std::string& version) {
    std::set<std::string> written;
    for (const auto& [name, entry] : records.entries) {
        if (entry.version != version) continue;
        for (const auto& [file, file_stamp] : entry.files)
            if (matches(folder / file, file_stamp)) written.insert(file);
    }
    return written;
}

std::optional<std::string> version_running(const fs::path& folder, const std::optional<std::string>& executable) {
    auto records = read_records(folder);
    if (executable)
        if (auto entry = entry_holding(folder, *executable)) {
            if (auto recorded = records.entries.find(entry->string()); recorded != records.entries.end())
                return recorded->second.version;
            if (records.earlier_version) return records.earlier_version;
        }
    return read_marker(folder);
}

}  // namespace engines
