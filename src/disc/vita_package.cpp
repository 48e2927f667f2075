#include "disc/vita_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "disc/file_io.h"
#include "disc/sfo.h"

namespace classify {

namespace {

constexpr const char* PARAM_ENTRY = "sce_sys/param.sfo";

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The whole entry, up to the whole-read cap; nothing on any archive error.
std::optional<std::string> read_entry(archive* a) {
    std::string data;
    char buffer[16384];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > disc::MAX_WHOLE_READ) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_param_sfo(const std::filesystem::path& path) {
    auto file = disc::open_regular(path);
    if (!file) return std::nullopt;
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) return std::nullopt;
    // Zip only: with a seekable file the reader starts from the central directory and seeks
    // past the entries it skips, so a package of several GiB costs a few reads.
    archive_read_support_format_zip(a.get());
    archive_read_support_filter_none(a.get());
    if (archive_read_open_fd(a.get(), file->fd(), 65536) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(a.get(), &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::nullopt;  // end, or a damaged archive
        const char* name = archive_entry_pathname(entry);
        if (name && std::string_view(name) == PARAM_ENTRY) return read_entry(a.get());
    }
}

}  // namespace

Classified classify_vpk(const std::filesystem::path& path) {
    Classified result{engines::types::System::PsVita};
    auto bytes = read_param_sfo(path);
    if (!bytes) return result;
    auto keys = parse_sfo(*bytes);
    if (auto id = keys.find("TITLE_ID"); id != keys.end()) result.game_id = id->second;
    if (auto title = keys.find("STITLE"); title != keys.end())
        result.title = title->second;
    else if (auto full = keys.find("TITLE"); full != keys.end())
        result.title = full->second;
    return result;
}

}  // namespace classify
