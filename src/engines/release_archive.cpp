#include "engines/release_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <locale.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace engines {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? text : "erreur inconnue";
}

std::string unreadable(archive* reader) { return "Archive illisible : " + error_of(reader); }
std::string not_written(archive* writer) { return "Extraction impossible : " + error_of(writer); }

// The components of a name written with "/" separators, empty and "." components dropped.
std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        auto slash = name.find('/');
        auto part = name.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

bool names_a_place_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (auto part : components(name))
        if (part == "..") return false;
    return true;
}

// Whether a link stored at `name` with this target resolves inside the folder. Leading ".."
// climb from the link's own folder, which extraction keeps a real folder, so they can be
// counted; a ".." after a named component could climb out of a folder that is itself a link
// made later, so it is refused.
bool link_stays_inside(std::string_view name, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto parts = components(name);
    std::size_t depth = parts.empty() ? 0 : parts.size() - 1;
    std::size_t climbs = 0;
    bool named = false;
    for (auto part : components(target)) {
        if (part != "..") {
            named = true;
        } else if (named || ++climbs > depth) {
            return false;
        }
    }
    return true;
}

std::string entry_text(const char* text) { return text ? text : ""; }

// Release archives name their files in UTF-8. Under a locale of another character set (the C
// locale of a bare session above all) the reader cannot convert such names and gives none, so
// this thread reads them with a UTF-8 character type for the time of one extraction.
class Utf8Names {
public:
    Utf8Names() {
        if (std::string_view(nl_langinfo(CODESET)) == "UTF-8") return;
        locale_t current = duplocale(uselocale(static_cast<locale_t>(nullptr)));
        if (!current) return;
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
        if (!utf8_) {
            freelocale(current);
            return;
        }
        previous_ = uselocale(utf8_);
    }
    ~Utf8Names() {
        if (!utf8_) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

Result<void> check_entry(archive_entry* entry, std::string_view name) {
    if (!names_a_place_inside(name))
        return fail(fmt::format("Archive refusée : l'entrée « {} » sort du dossier de l'émulateur", name));
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
        return fail(fmt::format("Archive refusée : l'entrée « {} » n'est ni un fichier, ni un dossier, ni un lien", name));
    if (type == AE_IFLNK) {
        if (!link_stays_inside(name, entry_text(archive_entry_symlink(entry))))
            return fail(fmt::format("Archive refusée : le lien « {} » pointe hors du dossier de l'émulateur", name));
    }
    return {};
}

Result<void> copy_data(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        // The reader only warns about a wrong checksum, but the file it gave is damaged.
        if (r != ARCHIVE_OK) return fail(unreadable(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return fail(not_written(writer));
    }
}

}  // namespace

Result<void> extract_zip(std::string_view bytes, const fs::path& folder) {
    // Entry names are joined to the folder's real path, so the reader's own check of links along
    // the way does not trip over a link above the folder.
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());

    Utf8Names utf8_names;
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) return fail("Extraction impossible : mémoire insuffisante");
    // Read through the central directory, so an archive cut short (a truncated download) is refused
    // rather than extracted as far as its local entries go.
    archive_read_support_format_zip_seekable(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(unreadable(reader.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(unreadable(reader.get()));
        std::string name = entry_text(archive_entry_pathname(entry));
        TRY_VOID(check_entry(entry, name));

        archive_entry_copy_pathname(entry, (root / name).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return fail(not_written(writer.get()));
        if (archive_entry_filetype(entry) == AE_IFREG) TRY_VOID(copy_data(reader.get(), writer.get()));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return fail(not_written(writer.get()));
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) return fail(not_written(writer.get()));
    return {};
}

}  // namespace engines
