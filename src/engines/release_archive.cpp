#include "engines/release_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engines/zip_names.h"
#include "util/outside_path.h"
#include "util/test_points.h"
#include "util/text.h"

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
// The writer's text names the step ("Write failed"); the system's, when it gave one, says why
// ("No space left on device").
std::string not_written(archive* writer) {
    std::string text = "Extraction impossible : " + error_of(writer);
    if (int error = archive_errno(writer); error > 0) text += " (" + std::system_category().message(error) + ")";
    return text;
}

// The components of a link's target, empty and "." components dropped: the system reads a target
// that way, so "./lib" and "lib//x" are fine in a link. Entry names are split by outside_path.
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

bool has_dotdot_component(std::string_view name) {
    return name == ".." || name.starts_with("../") || name.ends_with("/..") ||
           name.find("/../") != std::string_view::npos;
}

// Whether a link stored at `name` with this target resolves inside the folder. Leading ".."
// climb from the link's own folder, which extraction keeps a real folder, so they can be
// counted; a ".." after a named component could climb out of a folder that is itself a link
// made later, so it is refused.
bool link_stays_inside(const fs::path& place, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t depth = static_cast<std::size_t>(std::distance(place.begin(), place.end())) - 1;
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

// The names that go on disk are zip_names' own, but the reader still reads each name for itself,
// converting one with the UTF-8 flag into the character set of the thread's locale, and takes a
// name ending in "/" for a folder. Under a locale of another character set (the C locale of a bare
// session above all) such a name would not convert, and a folder named so could be read as a
// file; this thread reads them with a UTF-8 character type for the time of one extraction, so the
// reader sees each entry alike whatever the user's locale.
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

// Release archives made from a folder sometimes name their entries "./bin/emulator".
std::string_view without_leading_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

// The entry's place below the folder. The name is split once into plain names; the check and
// the write both use the path built from them, never the archive's text. `target` is a link's
// target as read_declared read it.
Result<fs::path> entry_place(archive_entry* entry, std::string_view name, const std::optional<std::string>& target) {
    auto refused = [&](std::string_view why) {
        return fail(fmt::format("Archive refusée : l'entrée « {} » {}", outside_path::visible(name), why));
    };
    auto type = archive_entry_filetype(entry);
    auto names = outside_path::split(without_leading_dot_slash(name));
    if (!name.empty() && (name.front() == '/' || has_dotdot_component(name)))
        return refused("sort du dossier de l'émulateur");
    // The reader drops a trailing "/." itself: such an entry would be written over the folder.
    if (components(name).empty()) return refused("ne nomme aucun fichier");
    if (!names || names->absolute || names->names.empty() || (names->names_folder && type != AE_IFDIR))
        return refused("porte un nom de fichier invalide");
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
        return refused("n'est ni un fichier, ni un dossier, ni un lien");
    fs::path place = outside_path::to_path(*names);
    if (type == AE_IFLNK) {
        if (!target)
            return refused(
                "est un lien dont la cible n'est pas de l'UTF-8 valide, alors que l'archive le déclare ainsi");
        if (!link_stays_inside(place, *target))
            return fail(fmt::format("Archive refusée : le lien « {} » pointe hors du dossier de l'émulateur",
                                    outside_path::visible(name)));
    }
    return place;
}

// The entry's name as quoted in an error: a name made to be too long would fill the message.
std::string quoted_start(std::string_view name) {
    constexpr std::size_t SHOWN = 60;
    std::string visible = outside_path::visible(name);
    std::string start = text::first_chars(visible, SHOWN);
    return start.size() < visible.size() ? start + "…" : start;
}

// The entry's name as read_declared read it. An entry whose name is not what it declares (a name
// flagged UTF-8 that is not) is refused by its place in the archive: its name cannot be shown.
Result<std::string> entry_name(const std::optional<std::string>& name, std::size_t number,
                               const std::string& previous) {
    if (name) return *name;
    std::string after = previous.empty() ? "" : fmt::format(" (après « {} »)", quoted_start(previous));
    return fail(
        fmt::format("Archive refusée : le nom de l'entrée n° {}{} n'est pas de l'UTF-8 valide, "
                    "alors que l'archive le déclare ainsi",
                    number, after));
}

// The writer reaches a path longer than the system takes in one call folder by folder, but every
// later update, which carries the installed files over by their whole paths, would then fail on
// it. Under `root`, the staging folder, the release's files have the longest paths they will
// ever be reached through.
Result<void> check_path_length(const fs::path& root, const fs::path& place, std::string_view name) {
    if ((root / place).native().size() < PATH_MAX) return {};
    return fail(fmt::format("Archive refusée : le chemin de l'entrée « {} » est trop long pour le système",
                            quoted_start(name)));
}

// What this archive has put at each place so far. One name used twice (a file, then a folder of
// that name, or a file below another file) would silently replace what an earlier entry wrote.
class Places {
public:
    Result<void> take(const fs::path& place, bool folder, std::string_view name) {
        fs::path above;
        for (auto it = place.begin(); it != place.end(); ++it) {
            above /= *it;
            bool last = std::next(it) == place.end();
            auto found = taken_.find(above);
            if (found == taken_.end()) {
                taken_.emplace(above, last ? folder : true);
            } else if (!found->second || (last && !folder)) {
                return fail(fmt::format("Archive refusée : l'entrée « {} » reprend le nom d'une entrée précédente",
                                        outside_path::visible(name)));
            }
        }
        return {};
    }

private:
    std::map<fs::path, bool> taken_;  // true for a folder
};

// ---- how much an archive may unpack to ----

std::uint64_t unpack_budget(std::uint64_t archive_size, const UnpackLimits& limits) {
    std::uint64_t by_expansion = archive_size > std::numeric_limits<std::uint64_t>::max() / limits.max_expansion
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : archive_size * limits.max_expansion;
    return std::min(limits.max_total_bytes, std::max(limits.expansion_floor, by_expansion));
}

std::string too_large(std::uint64_t budget) {
    return fmt::format(
        "Archive refusée : son contenu dépasserait {} Mio une fois décompressé, bien plus qu'une release",
        std::max<std::uint64_t>(1, (budget + (1 << 20) - 1) >> 20));
}

std::string too_many_entries(std::uint64_t limit) {
    return fmt::format("Archive refusée : plus de {} entrées, bien plus qu'une release n'en contient", limit);
}

using Reader = std::unique_ptr<archive, ReadDeleter>;

// A reader of the zip `bytes`. Told no character set, it converts no name without the UTF-8 flag.
Result<Reader> open_reader(std::string_view bytes) {
    Reader reader(archive_read_new());
    if (!reader) return fail("Extraction impossible : mémoire insuffisante");
    // Read through the central directory, so an archive cut short (a truncated download) is refused
    // rather than extracted as far as its local entries go.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(unreadable(reader.get()));
    return reader;
}

// One entry's name and a link's target, as the archive declares them, in UTF-8; nothing where
// the bytes are not what the entry declares.
struct DeclaredNames {
    std::optional<std::string> name;
    std::optional<std::string> target;
};

// What the reader says of one entry before its data.
struct Header {
    bool file = false;
    bool link = false;
    std::optional<std::uint64_t> size;  // a file's, when the archive states it
    std::uint64_t position = 0;         // where the reader stands once past it: the data's start, but for a link
};

std::string directory_mismatch() {
    return "Archive illisible : son répertoire central ne correspond pas à ses entrées";
}

// Whether the entry the reader read is the one `listed` describes: the reader about to read its
// data where the record's local header ends, a file of the size the record states. A link's place
// cannot be checked so: the reader reads its target with the header and stands past it, further
// than its length when it is deflated. Its target is read from the record's own data instead, so
// that it goes with its name whichever entry the reader read; the record must be a link's too.
bool same_entry(const Header& header, const zip_names::Entry& listed) {
    if (header.link) return listed.link;
    return header.position == listed.data_offset && (!header.file || !header.size || *header.size == listed.size);
}

// A link's target as its record's own data holds it, read by the entry's flag as its name is.
Result<std::optional<std::string>> link_target(std::string_view bytes, const zip_names::Entry& listed) {
    auto held = zip_names::link_bytes(bytes, listed);
    if (!held) return fail("Archive illisible : " + held.error());
    return zip_names::target_text(*held, listed.utf8_flag);
}

// What the archive says of itself, before anything is written: its number of entries, the sum of
// their sizes, the names of its entries and the targets of its links. Reading the headers alone
// skips the data without decompressing it.
//
// The names are read once, from the central directory, by zip_names: neither libarchive nor
// libzip shows the UTF-8 flag they are read by. libarchive, which reads the data, gives the
// entries in the order of their local headers, the order zip_names gives them in too; zip_names
// finds the directory as libarchive does, and each of its entries is checked to be libarchive's
// own, by where its data starts, so that each name goes with its own entry's data whatever the
// directories and end records the archive holds: an archive the two read otherwise is refused.
// A link's target is the entry's data, read from the record that names it.
Result<std::vector<DeclaredNames>> read_declared(std::string_view bytes, const UnpackLimits& limits,
                                                 std::uint64_t budget) {
    auto reader = TRY(open_reader(bytes));
    std::vector<Header> headers;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(unreadable(reader.get()));
        if (headers.size() >= limits.max_entries) return fail(too_many_entries(limits.max_entries));
        Header header;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
            header.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            total += std::min<std::uint64_t>(*header.size, budget + 1);
            if (total > budget) return fail(too_large(budget));
        }
        header.file = archive_entry_filetype(entry) == AE_IFREG;
        header.link = archive_entry_filetype(entry) == AE_IFLNK;
        header.position = static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), 0));
        headers.push_back(std::move(header));
    }

    auto directory = zip_names::read_central_directory(bytes);
    if (!directory) return fail("Archive illisible : " + directory.error());
    if (directory->size() != headers.size()) return fail(directory_mismatch());
    std::vector<DeclaredNames> declared;
    declared.reserve(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& listed = (*directory)[i];
        if (!same_entry(headers[i], listed)) return fail(directory_mismatch());
        DeclaredNames names{TRY(zip_names::name_text(listed)), std::nullopt};
        if (headers[i].link) names.target = TRY(link_target(bytes, listed));
        declared.push_back(std::move(names));
    }
    return declared;
}

// Copies one entry's data, counting what it adds to the folder: sizes in the headers may lie,
// so the budget is checked again against what is really written.
Result<void> copy_data(archive* reader, archive* writer, std::uint64_t& unpacked, std::uint64_t budget) {
    const std::uint64_t before = unpacked;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        // The reader only warns about a wrong checksum, but the file it gave is damaged.
        if (r != ARCHIVE_OK) return fail(unreadable(reader));
        std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (end > budget || before + end > budget) return fail(too_large(budget));
        unpacked = std::max(unpacked, before + end);
        // A failed write (a full disk) is only a warning to the writer, which goes on with the
        // next block and at the end gives the file its full length around the hole.
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return fail(not_written(writer));
    }
}

// Notes the entry's place and each folder above it that does not exist yet: the writer creates them.
void note_missing(const fs::path& root, const fs::path& place, Extracted& extracted) {
    fs::path relative;
    for (const auto& part : place) {
        relative /= part;
        struct stat info {};
        if (::lstat((root / relative).c_str(), &info) != 0) extracted.created.push_back(relative);
    }
}

// Writes every entry into `root`. `writing` names the file being written when it fails.
Result<void> write_entries(std::string_view bytes, const std::vector<DeclaredNames>& declared, const fs::path& root,
                           std::uint64_t budget, Extracted& extracted, fs::path& writing) {
    auto reader = TRY(open_reader(bytes));
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!writer) return fail("Extraction impossible : mémoire insuffisante");
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    std::uint64_t unpacked = 0;
    Places places;
    std::string name;
    for (std::size_t index = 0;; ++index) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(unreadable(reader.get()));
        if (index >= declared.size()) return fail(unreadable(reader.get()));
        name = TRY(entry_name(declared[index].name, index + 1, name));
        const auto& target = declared[index].target;
        fs::path place = TRY(entry_place(entry, name, target));
        TRY_VOID(check_path_length(root, place, name));
        TRY_VOID(places.take(place, archive_entry_filetype(entry) == AE_IFDIR, name));
        note_missing(root, place, extracted);
        bool is_file = archive_entry_filetype(entry) == AE_IFREG;
        archive_entry_copy_pathname(entry, (root / place).c_str());
        if (target) archive_entry_copy_symlink(entry, target->c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return fail(not_written(writer.get()));
        if (is_file) writing = place;  // from here on, what stood at this place is gone
        if (is_file) test_points::reach("extract");
        if (is_file) TRY_VOID(copy_data(reader.get(), writer.get(), unpacked, budget));
        // Restoring the file's length or its mode can fail the same way; the writer's own close of
        // the file reports nothing, its errors come back from the flush of the staging folder.
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return fail(not_written(writer.get()));
        if (is_file) extracted.files.push_back(std::move(place));
        writing.clear();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(not_written(writer.get()));  // folder modes
    return {};
}

// Whether a link stands anywhere between `root` and `place` (the place itself excluded): removing
// through it could reach a file the extraction did not create.
bool passes_a_link(const fs::path& root, const fs::path& place) {
    fs::path walked = root;
    for (const auto& part : place.parent_path()) {
        walked /= part;
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return true;
    }
    return false;
}

}  // namespace

Result<Extracted> extract_zip(std::string_view bytes, const fs::path& folder, const UnpackLimits& limits) {
    // Entry names are joined to the folder's real path, so the reader's own check of links along
    // the way does not trip over a link above the folder.
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());

    Utf8Names utf8_names;
    std::uint64_t budget = unpack_budget(bytes.size(), limits);
    const auto declared = TRY(read_declared(bytes, limits, budget));

    Extracted extracted;
    fs::path writing;
    auto written = write_entries(bytes, declared, root, budget, extracted, writing);  // the writer is closed on return
    if (!written) {
        // A file cut off halfway is of no use, whether or not it replaced an older one.
        if (!writing.empty() &&
            std::find(extracted.created.begin(), extracted.created.end(), writing) == extracted.created.end())
            extracted.created.push_back(writing);
        remove_created(root, extracted);
        return fail(written.error());
    }
    return extracted;
}

void remove_created(const fs::path& folder, const Extracted& extracted) {
    for (auto it = extracted.created.rbegin(); it != extracted.created.rend(); ++it) {
        if (it->empty() || passes_a_link(folder, *it)) continue;
        fs::path path = folder / *it;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            ::rmdir(path.c_str());  // only when empty: a folder that holds other files stays
        else
            ::unlink(path.c_str());
    }
}

}  // namespace engines
