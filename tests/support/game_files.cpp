/*
 * Writes fixture files for the tests: plain files, sparse files of a set length with byte patches
 * at offsets, and deflate zip archives through libarchive. It also builds the bytes those patches
 * hold: an ISO 9660 descriptor, two disc headers and a PSF table. The Patch builders only return
 * an offset and bytes; sparse_file is what places them. A plain or sparse file that cannot be
 * created or written throws std::runtime_error, and the zip writer throws when it cannot open its
 * file.
 */
#include "game_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace fixtures {

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checks the stream after the write, so a failure to open or to write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void sparse_file(const std::filesystem::path& path, std::uint64_t size, const std::vector<Patch>& patches) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    // Setting the length first leaves the whole file a hole; each pwrite then fills its range
    // without moving a file offset. A short write counts as a failure, and once ok is false the &&
    // skips the remaining patches.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& p : patches)
        ok = ok && ::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)) ==
                       static_cast<ssize_t>(p.bytes.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

Patch iso_descriptor(const std::string& system_identifier) {
    // A 48-byte block: type byte 1 at 0, "CD001" at 1 to 5, zeros at 6 and 7, and at 8 the
    // identifier padded with spaces or cut to 32 bytes. For example, "PSP GAME" fills bytes 8 to
    // 15 and spaces fill 16 to 39.
    std::string descriptor(48, '\0');
    descriptor[0] = 1;
    descriptor.replace(1, 5, "CD001");
    std::string identifier = system_identifier;
    identifier.resize(32, ' ');
    descriptor.replace(8, 32, identifier);
    return {0x8000, descriptor};
}

namespace {
// Starts from 32 zero bytes with the id copied at 0; the magic is copied last, so it overwrites an
// id long enough to reach magic_offset.
Patch disc_header(const std::string& id, std::size_t magic_offset, const char* magic) {
    std::string header(32, '\0');
    header.replace(0, id.size(), id);
    // Copies exactly four bytes from magic and does not stop at a zero byte.
    header.replace(magic_offset, 4, magic, 4);
    return {0, header};
}
}  // namespace

Patch wii_header(const std::string& id) { return disc_header(id, 24, "\x5D\x1C\x9E\xA3"); }
Patch gamecube_header(const std::string& id) { return disc_header(id, 28, "\xC2\x33\x9F\x3D"); }

// Lays out a 20-byte header, one 16-byte little-endian index entry per key, the zero-terminated
// keys, then the zero-terminated values. Each entry holds the key's offset, the format, the
// value's length with its zero (written twice), and the data offset. For example, one entry
// "TITLE"="Kilo" puts the keys at 36 and the data at 42, with length 5.
std::string sfo(const std::vector<SfoEntry>& entries) {
    auto le = [](std::string& out, std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string keys, data, index;
    for (const auto& e : entries) {
        le(index, static_cast<std::uint32_t>(keys.size()), 2);
        le(index, e.format, 2);
        le(index, static_cast<std::uint32_t>(e.value.size() + 1), 4);
        le(index, static_cast<std::uint32_t>(e.value.size() + 1), 4);
        le(index, static_cast<std::uint32_t>(data.size()), 4);
        keys += e.key + '\0';
        data += e.value + '\0';
    }
    // The explicit length of 8 is needed because the literal begins with a zero byte, where a
    // plain C-string constructor would stop.
    std::string out("\0PSF\x01\x01\0\0", 8);
    // 20 is the 8 fixed bytes plus three 4-byte fields, so the key table starts right after the
    // index.
    std::uint32_t key_table = static_cast<std::uint32_t>(20 + index.size());
    le(out, key_table, 4);
    le(out, static_cast<std::uint32_t>(key_table + keys.size()), 4);
    le(out, static_cast<std::uint32_t>(entries.size()), 4);
    return out + index + keys + data;
}

void zip_file(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::filesystem::create_directories(path.parent_path());
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& [name, content] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing finishes the archive in the file; freeing then releases the handle.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace fixtures
