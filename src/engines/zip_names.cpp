#include "engines/zip_names.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/text.h"

namespace engines::zip_names {

namespace {

constexpr std::size_t END_SIZE = 22;            // end of central directory record, without its comment
constexpr std::size_t END64_SIZE = 56;          // Zip64 end of central directory record, its fixed part
constexpr std::size_t LOCATOR_SIZE = 20;        // Zip64 end of central directory locator
constexpr std::size_t RECORD_SIZE = 46;         // central directory record, without name, extra, comment
constexpr std::size_t LOCAL_SIZE = 30;          // local header, without name and extra
constexpr std::size_t TAIL = 16 * 1024;         // libarchive looks for the end records in the last 16 KiB
constexpr std::uint64_t MAX_END64 = 16 * 1024;  // and takes a Zip64 end record stating no more than that
constexpr std::uint64_t MAX_LINK = 64 * 1024;   // and refuses a link holding more
constexpr std::uint16_t UTF8_FLAG = 1 << 11;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;
constexpr std::uint16_t FULL16 = 0xffff;
constexpr std::uint32_t FULL32 = 0xffffffff;
constexpr std::uint16_t UNIX = 3;  // the system a record's external attributes hold the Unix mode for
constexpr std::uint32_t TYPE_BITS = 0170000, LINK_TYPE = 0120000;
constexpr std::uint16_t STORED = 0, DEFLATED = 8;

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
std::uint16_t le16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(le(bytes, at, 2)); }
std::uint32_t le32(std::string_view bytes, std::size_t at) { return static_cast<std::uint32_t>(le(bytes, at, 4)); }
std::uint64_t le64(std::string_view bytes, std::size_t at) { return le(bytes, at, 8); }

bool signature_at(std::string_view bytes, std::uint64_t at, std::string_view signature) {
    return at <= bytes.size() && bytes.size() - at >= signature.size() &&
           bytes.substr(static_cast<std::size_t>(at), signature.size()) == signature;
}

// What an end record says of the central directory: how many records, how many bytes, from where.
struct Named {
    std::uint64_t count = 0, size = 0, offset = 0;
};

// Where the central directory lies, how many records it holds, and how far the archive's own
// start lies in: the records count their offsets from there.
struct Directory {
    std::size_t start = 0, size = 0;
    std::uint64_t count = 0, archive_start = 0;
};

// Where the archive's last 16 KiB start, the only part libarchive looks for the end records in.
std::size_t tail_start(std::string_view bytes) { return bytes.size() - std::min(bytes.size(), TAIL); }

// The end of central directory record is the last thing in the archive but its comment: as
// libarchive does, the last one found in the archive's last 16 KiB is the archive's.
Result<std::size_t> end_record(std::string_view bytes) {
    if (bytes.size() < END_SIZE) return fail("fin du répertoire central introuvable");
    for (std::size_t end = bytes.size() - END_SIZE;; --end) {
        if (signature_at(bytes, end, "PK\x05\x06")) return end;
        if (end == tail_start(bytes)) return fail("fin du répertoire central introuvable");
    }
}

// A Zip64 locator right before the end record, and what the Zip64 end record it leads to names,
// when the archive holds the record's fixed part there. libarchive does not look at the record's
// signature, nor at what it says of the directory but its offset.
struct Zip64End {
    std::size_t locator = 0, record = 0;
    Named named = {};
};
std::optional<Zip64End> zip64_end(std::string_view bytes, std::size_t end) {
    if (end < tail_start(bytes) + LOCATOR_SIZE || !signature_at(bytes, end - LOCATOR_SIZE, "PK\x06\x07"))
        return std::nullopt;
    const std::size_t locator = end - LOCATOR_SIZE;
    const std::uint64_t record = le64(bytes, locator + 8);
    if (record > bytes.size() || bytes.size() - record < END64_SIZE) return std::nullopt;
    const auto at = static_cast<std::size_t>(record);
    return Zip64End{locator, at, {le64(bytes, at + 32), le64(bytes, at + 40), le64(bytes, at + 48)}};
}

// Whether libarchive reads the directory from the Zip64 end record rather than from the 32-bit
// one: only when the locator counts a single disk, and the record, of one disk too, states a size
// (plus the 12 bytes it does not count) of 56 bytes to 16 KiB that fits in the archive.
bool libarchive_takes(std::string_view bytes, const Zip64End& zip64) {
    const std::size_t at = zip64.record;
    const std::uint64_t size = le64(bytes, at + 4) + 12;  // wraps around as libarchive's sum does
    return le32(bytes, zip64.locator + 4) == 0 && le32(bytes, zip64.locator + 16) == 1 && size >= END64_SIZE &&
           size <= MAX_END64 && size <= bytes.size() - at && le32(bytes, at + 16) == 0 && le32(bytes, at + 20) == 0 &&
           le64(bytes, at + 24) == le64(bytes, at + 32);
}

// Whether the 32-bit end record names the directory the Zip64 one names: each of its values is
// the Zip64 one's, or the mark that the value did not fit.
bool same_directory(const Named& short_form, const Named& zip64) {
    auto agrees = [](std::uint64_t value, std::uint64_t full, std::uint64_t mark) {
        return value == full || value == mark;
    };
    return agrees(short_form.count, zip64.count, FULL16) && agrees(short_form.size, zip64.size, FULL32) &&
           agrees(short_form.offset, zip64.offset, FULL32);
}

// The directory the Zip64 end record names, which lies before it.
Result<Directory> zip64_directory(const Zip64End& zip64) {
    const Named& named = zip64.named;
    if (named.offset > zip64.record || named.size > zip64.record - named.offset)
        return fail("répertoire central hors de l'archive");
    return Directory{static_cast<std::size_t>(named.offset), static_cast<std::size_t>(named.size), named.count, 0};
}

// The directory of the 32-bit end record at `end`. As libarchive does, it is read where it ends,
// right before that record, even when its stated offset is less (an archive with data put before
// it, as a self-extracting one, whose records count their offsets from the archive's own start).
Result<Directory> short_directory(std::string_view bytes, std::size_t end, const Named& named) {
    if (le16(bytes, end + 4) != 0 || le16(bytes, end + 6) != 0 || le16(bytes, end + 8) != named.count)
        return fail("archive en plusieurs parties");
    if (named.offset + named.size > end) return fail("répertoire central hors de l'archive");
    const std::size_t start = end - static_cast<std::size_t>(named.size);
    return Directory{start, static_cast<std::size_t>(named.size), named.count, start - named.offset};
}

// The directory is found as libarchive finds it, so that both read one: by the Zip64 end record
// when libarchive takes it, else by the 32-bit one. Two end records that name two directories
// leave the makers' meaning in doubt, whichever one libarchive takes: refused.
Result<Directory> find_directory(std::string_view bytes) {
    const std::size_t end = TRY(end_record(bytes));
    const Named named{le16(bytes, end + 10), le32(bytes, end + 12), le32(bytes, end + 16)};
    if (const auto zip64 = zip64_end(bytes, end)) {
        if (!same_directory(named, zip64->named))
            return fail("ses fins de répertoire central Zip64 et 32 bits ne désignent pas le même répertoire");
        if (libarchive_takes(bytes, *zip64)) return zip64_directory(*zip64);
    }
    return short_directory(bytes, end, named);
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
    if ((stated_size == FULL32 && !next(entry.size)) || (stated_compressed == FULL32 && !next(entry.compressed_size)) ||
        (stated_offset == FULL32 && !next(entry.local_offset)))
        return fail("champ Zip64 d'une entrée incomplet");
    return {};
}

// Where an entry's data starts: past its local header, whose name and extra field need not be
// as long as the record's.
Result<std::uint64_t> data_offset(std::string_view bytes, std::uint64_t local_offset) {
    if (!signature_at(bytes, local_offset, "PK\x03\x04") || bytes.size() - local_offset < LOCAL_SIZE)
        return fail("en-tête local d'une entrée introuvable");
    const auto at = static_cast<std::size_t>(local_offset);
    return local_offset + LOCAL_SIZE + le16(bytes, at + 26) + le16(bytes, at + 28);
}

// Whether the record's external attributes hold a Unix mode, and that of a symbolic link.
bool is_link(std::uint16_t made_by, std::uint32_t external_attributes) {
    return (made_by >> 8) == UNIX && ((external_attributes >> 16) & TYPE_BITS) == LINK_TYPE;
}

// A deflated link's target. No system takes a target of more than 4 KiB; a stream that inflates
// past MAX_LINK, or does not end, is refused.
Result<std::string> inflated(std::string_view packed) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("mémoire insuffisante");
    std::string out(MAX_LINK, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return fail("cible d'un lien compressée illisible");
    return out;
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
        entry.link = is_link(le16(records, at + 4), le32(records, at + 38));
        entry.method = le16(records, at + 10);
        entry.compressed_size = le32(records, at + 20);
        entry.size = le32(records, at + 24);
        // As libarchive does, a 32-bit offset counts from the archive's own start, a Zip64 one as it is.
        entry.local_offset = le32(records, at + 42) + directory.archive_start;
        entry.name = records.substr(at + RECORD_SIZE, name_length);
        const Extra extra = fields_of(records.substr(at + RECORD_SIZE + name_length, extra_length));
        TRY_VOID(
            apply_zip64(extra.zip64, le32(records, at + 24), le32(records, at + 20), le32(records, at + 42), entry));
        if (extra.unicode_path) entry.unicode_path = unicode_path_of(*extra.unicode_path, entry.name);
        entry.data_offset = TRY(data_offset(bytes, entry.local_offset));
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

Result<std::string> link_bytes(std::string_view bytes, const Entry& entry) {
    if (entry.compressed_size > MAX_LINK) return fail("lien de plus de 64 Kio");
    if (entry.data_offset > bytes.size() || bytes.size() - entry.data_offset < entry.compressed_size)
        return fail("cible d'un lien hors de l'archive");
    const std::string_view held = bytes.substr(entry.data_offset, entry.compressed_size);
    if (entry.method == STORED) return std::string(held);
    if (entry.method == DEFLATED) return inflated(held);
    return fail("cible d'un lien compressée d'une façon inconnue");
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
