#include "engines/zip_names.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/text.h"

namespace engines::zip_names {

namespace {

constexpr std::size_t END_SIZE = 22;      // end of central directory record, without its comment
constexpr std::size_t END64_SIZE = 56;    // Zip64 end of central directory record, its fixed part
constexpr std::size_t LOCATOR_SIZE = 20;  // Zip64 end of central directory locator
constexpr std::size_t RECORD_SIZE = 46;   // central directory record, without name, extra, comment
constexpr std::size_t MAX_COMMENT = 0xffff;
constexpr std::uint16_t UTF8_FLAG = 1 << 11;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
constexpr std::uint32_t FULL32 = 0xffffffff;

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
std::uint16_t le16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(le(bytes, at, 2)); }
std::uint32_t le32(std::string_view bytes, std::size_t at) { return static_cast<std::uint32_t>(le(bytes, at, 4)); }
std::uint64_t le64(std::string_view bytes, std::size_t at) { return le(bytes, at, 8); }

bool signature_at(std::string_view bytes, std::size_t at, std::string_view signature) {
    return at <= bytes.size() && bytes.size() - at >= signature.size() &&
           bytes.substr(at, signature.size()) == signature;
}

// Where the central directory lies, and how many records it holds.
struct Directory {
    std::size_t start = 0, size = 0;
    std::uint64_t count = 0;
};

// The directory a Zip64 locator right before the end record at `end` gives, when its Zip64 record
// is whole and of one disk; nothing otherwise, and the end record's own values stand, as they do
// for libarchive.
std::optional<Directory> zip64_directory(std::string_view bytes, std::size_t end) {
    if (end < LOCATOR_SIZE || !signature_at(bytes, end - LOCATOR_SIZE, "PK\x06\x07")) return std::nullopt;
    const std::size_t locator = end - LOCATOR_SIZE;
    const std::uint64_t record = le64(bytes, locator + 8);
    if (le32(bytes, locator + 4) != 0 || record > locator || locator - record < END64_SIZE ||
        !signature_at(bytes, record, "PK\x06\x06"))
        return std::nullopt;
    const auto at = static_cast<std::size_t>(record);
    const std::uint64_t offset = le64(bytes, at + 48), size = le64(bytes, at + 40);
    if (le32(bytes, at + 16) != 0 || le32(bytes, at + 20) != 0 || le64(bytes, at + 24) != le64(bytes, at + 32) ||
        offset > at || size > at - offset)
        return std::nullopt;
    return Directory{static_cast<std::size_t>(offset), static_cast<std::size_t>(size), le64(bytes, at + 32)};
}

// The end of central directory record is the last thing in the archive but its comment; as
// libarchive does, the last one found is the archive's, and the directory is read where it ends,
// right before that record, even when its stated offset is less (an archive with data put before
// it, as a self-extracting one). A Zip64 record's values replace the 16- and 32-bit ones, the
// directory's offset included.
Result<Directory> find_directory(std::string_view bytes) {
    if (bytes.size() < END_SIZE) return fail("fin du répertoire central introuvable");
    const std::size_t lowest = bytes.size() - END_SIZE > MAX_COMMENT ? bytes.size() - END_SIZE - MAX_COMMENT : 0;
    std::size_t end = bytes.size() - END_SIZE;
    while (!signature_at(bytes, end, "PK\x05\x06")) {
        if (end == lowest) return fail("fin du répertoire central introuvable");
        --end;
    }
    if (auto zip64 = zip64_directory(bytes, end)) return *zip64;
    if (le16(bytes, end + 4) != 0 || le16(bytes, end + 6) != 0 || le16(bytes, end + 8) != le16(bytes, end + 10))
        return fail("archive en plusieurs parties");
    const std::uint64_t offset = le32(bytes, end + 16), size = le32(bytes, end + 12);
    if (offset + size > end) return fail("répertoire central hors de l'archive");
    return Directory{end - static_cast<std::size_t>(size), static_cast<std::size_t>(size), le16(bytes, end + 10)};
}

// The extra fields of one record that bear on its name and its place: the Zip64 field's values
// for the sizes and the offset the record holds as 0xFFFFFFFF, and the Unicode path field.
struct Extra {
    std::optional<std::string_view> zip64;
    std::optional<std::string_view> unicode_path;
};

// Fields are read up to the first that overruns the extra data; libarchive refuses such a record.
Extra fields_of(std::string_view extra) {
    Extra found;
    while (extra.size() >= 4) {
        const std::uint16_t id = le16(extra, 0), length = le16(extra, 2);
        if (length > extra.size() - 4) break;
        std::string_view data = extra.substr(4, length);
        if (id == ZIP64_FIELD && !found.zip64) found.zip64 = data;
        if (id == UNICODE_PATH_FIELD && !found.unicode_path) found.unicode_path = data;
        extra.remove_prefix(4 + std::size_t(length));
    }
    return found;
}

// The Unicode path field's name, when the field is of version 1 and written for `name`.
std::optional<std::string_view> unicode_path_of(std::string_view field, std::string_view name) {
    if (field.size() < 5 || field[0] != 1) return std::nullopt;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    if (crc != le32(field, 1)) return std::nullopt;
    return field.substr(5);
}

// Reads the values a record holds as 0xFFFFFFFF from its Zip64 field, in the field's order.
Result<void> apply_zip64(std::optional<std::string_view> field, std::uint32_t stated_size,
                         std::uint32_t stated_compressed, std::uint32_t stated_offset, Entry& entry) {
    std::string_view rest = field.value_or(std::string_view());
    auto next = [&](std::uint64_t& value) -> bool {
        if (rest.size() < 8) return false;
        value = le64(rest, 0);
        rest.remove_prefix(8);
        return true;
    };
    std::uint64_t compressed = 0;
    if ((stated_size == FULL32 && !next(entry.size)) || (stated_compressed == FULL32 && !next(compressed)) ||
        (stated_offset == FULL32 && !next(entry.local_offset)))
        return fail("champ Zip64 d'une entrée incomplet");
    return {};
}

// Every byte is a character of code page 437: the conversion fails only when the system has none.
Result<std::string> from_cp437(std::string_view bytes) {
    auto unavailable = [] {
        return fail("Extraction impossible : le système ne sait pas lire le code page 437 (" +
                    std::system_category().message(errno) + ")");
    };
    iconv_t converter = iconv_open("UTF-8", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) return unavailable();
    std::string out(bytes.size() * 3, '\0');  // a character of code page 437 takes at most 3 bytes of UTF-8
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(converter, &in, &in_left, &to, &out_left);
    const int error = errno;
    iconv_close(converter);
    errno = error;
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return unavailable();
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

Result<std::vector<Entry>> read_central_directory(std::string_view bytes) {
    const Directory directory = TRY(find_directory(bytes));
    const std::string_view records = bytes.substr(directory.start, directory.size);
    std::vector<Entry> entries;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (records.size() - at < RECORD_SIZE || !signature_at(records, at, "PK\x01\x02"))
            return fail("répertoire central plus court que ses entrées");
        const std::size_t name_length = le16(records, at + 28), extra_length = le16(records, at + 30),
                          comment_length = le16(records, at + 32);
        if (records.size() - at - RECORD_SIZE < name_length + extra_length + comment_length)
            return fail("répertoire central plus court que ses entrées");
        Entry entry;
        entry.utf8_flag = (le16(records, at + 8) & UTF8_FLAG) != 0;
        entry.size = le32(records, at + 24);
        entry.local_offset = le32(records, at + 42);
        entry.name = records.substr(at + RECORD_SIZE, name_length);
        const Extra extra = fields_of(records.substr(at + RECORD_SIZE + name_length, extra_length));
        TRY_VOID(
            apply_zip64(extra.zip64, le32(records, at + 24), le32(records, at + 20), le32(records, at + 42), entry));
        if (extra.unicode_path) entry.unicode_path = unicode_path_of(*extra.unicode_path, entry.name);
        entries.push_back(entry);
        at += RECORD_SIZE + name_length + extra_length + comment_length;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.local_offset < b.local_offset; });
    auto twice = std::adjacent_find(entries.begin(), entries.end(),
                                    [](const Entry& a, const Entry& b) { return a.local_offset == b.local_offset; });
    if (twice != entries.end()) return fail("deux entrées du répertoire central désignent les mêmes données");
    return entries;
}

Result<std::optional<std::string>> target_text(std::string_view bytes, bool utf8_flag) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    if (utf8_flag) return std::nullopt;
    return TRY(from_cp437(bytes));
}

Result<std::optional<std::string>> name_text(const Entry& entry) {
    if (!entry.utf8_flag && entry.unicode_path && text::is_valid_utf8(*entry.unicode_path))
        return std::string(*entry.unicode_path);
    return target_text(entry.name, entry.utf8_flag);
}

}  // namespace engines::zip_names
