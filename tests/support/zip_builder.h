// Builds zip archives byte by byte, so tests control everything an emulator release may hold:
// deflate and zstd entries (libarchive cannot write zstd zips), Unix permission bits, symbolic
// links, names no well-behaved writer would produce (absolute, "..", invalid UTF-8) and sizes that lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

enum class ZipMethod { Stored, Deflate, Zstd };

struct ZipEntry {
    std::string name;
    std::string content;  // a link's target for links
    ZipMethod method = ZipMethod::Deflate;
    std::uint32_t mode = 0100644;  // Unix type and permission bits; 0120777 for a link
    // The uncompressed size the headers state, when they should lie about it.
    std::optional<std::uint32_t> stated_size = std::nullopt;
    // Whether the entry's flag declares its name UTF-8. The name's bytes are written as they are
    // either way.
    bool utf8_name = true;
    // Extra fields, written as they are into both headers (see zip_unicode_path_field).
    std::string extra = "";
};

// An entry whose name is written without the UTF-8 flag, as older tools and Linux's `zip` write
// them.
inline ZipEntry zip_legacy_name(std::string name, std::string content) {
    ZipEntry entry{std::move(name), std::move(content)};
    entry.utf8_name = false;
    return entry;
}

inline ZipEntry zip_link(std::string name, std::string target) {
    return {std::move(name), std::move(target), ZipMethod::Stored, 0120777};
}
inline ZipEntry zip_folder(std::string name) { return {std::move(name), "", ZipMethod::Stored, 040755}; }

// An Info-ZIP Unicode path extra field (0x7075, version 1) naming its entry `unicode`, written for
// an entry whose stored name is `written_for` (it holds that name's CRC-32).
std::string zip_unicode_path_field(const std::string& written_for, const std::string& unicode);

// How an archive ends, when it should end otherwise than with one central directory listing every
// entry and its 32-bit end record.
struct ZipEnd {
    // Central directories written one after the other, each listing entries by their indexes into
    // the archive's (which may repeat one). The 32-bit end record names the last. Empty: one
    // directory listing every entry in order.
    std::vector<std::vector<std::size_t>> directories = {};
    // The directory a Zip64 end record names, written with its locator before the 32-bit end record.
    std::optional<std::size_t> zip64_names = std::nullopt;
    std::uint32_t locator_disks = 1;       // the number of disks the Zip64 locator states
    std::uint64_t zip64_stated_size = 44;  // the Zip64 end record's size as it states it (its length less 12)
    // The 32-bit end record holds 0xFFFF and 0xFFFFFFFF, the marks of values only the Zip64 one holds.
    bool marks_in_32bit_end = false;
    // The directory size the 32-bit end record states counts the Zip64 end record and its locator
    // too: a reader that passes over them, and finds the directory that far back from the end
    // record, finds it then.
    bool size_counts_zip64_end = false;
};

// The bytes of a zip archive holding the entries in order. The central directory lists them in
// the same order, or as `central_order` says (indexes into `entries`, which may repeat one).
std::string zip_bytes(const std::vector<ZipEntry>& entries, const std::vector<std::size_t>& central_order = {});
// The same archive, ending as `end` says.
std::string zip_bytes(const std::vector<ZipEntry>& entries, const ZipEnd& end);

}  // namespace fixtures
