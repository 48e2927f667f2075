// The names of a zip archive's entries, read from its central directory (the index that unzip
// and libzip read too) as the archive's makers meant them.
//
// Why not a library: libarchive 3.6.2 and libzip 1.7.3 both read the names, but neither shows an
// entry's UTF-8 flag (general purpose bit 11), by which a link's target, the entry's data, is read
// too; nor where an entry's local header lies, the order libarchive, which extracts the data,
// gives the entries in (libzip lists them in the central directory's order). libzip 1.7.3 also
// fails the whole archive, naming no entry, on a name declared UTF-8 that is not; lets an Info-ZIP
// Unicode path field override the flag; takes overlong forms, surrogates and code points past
// U+10FFFF for UTF-8, with the flag and in its guess; and once a field has replaced a name, gives
// the field's name for the raw one. Only the fields a name needs are read here, with where the
// entry's data lies and a link's target, its data, so that each name goes with its own entry's
// data; libarchive still reads and checks the rest of the archive and its data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engines::zip_names {

// What the central directory says of one entry: its name, and where its data lies. The views
// point into the archive's bytes.
struct Entry {
    std::uint64_t local_offset = 0;     // where its local header starts
    std::uint64_t data_offset = 0;      // where its data starts, past its local header
    std::uint64_t size = 0;             // its uncompressed size as stated
    std::uint64_t compressed_size = 0;  // its data's size as stated
    std::uint16_t method = 0;           // how its data is compressed
    bool link = false;                  // its Unix mode, when the record holds one, is a symbolic link's
    bool utf8_flag = false;             // general purpose bit 11: the name (and a link's target) is UTF-8
    std::string_view name;              // the name's bytes as stored
    // The name an Info-ZIP Unicode path field (0x7075, version 1) gives, when the CRC-32 it holds
    // is that of the stored name: a field written for another name is stale and not read.
    std::optional<std::string_view> unicode_path;
};

// The entries of the zip archive `bytes`, in the order of their local headers, which is the order
// libarchive gives them in. The directory is found as libarchive finds it: by the Zip64 end
// record only when libarchive takes it (its locator counts one disk, it states a size of 56 bytes
// to 16 KiB), else by the 32-bit one. Refused, with a French text saying why (to follow "Archive
// illisible : "): no end of central directory, two end records (Zip64 and 32-bit) that do not
// name one directory, an archive spread over several disks, a directory or a record that does
// not fit in the archive, a record whose Zip64 field lacks a value it stands for, a record whose
// local header is not there, two records naming the same local header.
Result<std::vector<Entry>> read_central_directory(std::string_view bytes);

// A link entry's target as its bytes, read where its record says: stored or deflated, the ways a
// link's target is written. Refused, with a French text saying why: another method, data that
// does not fit in the archive or does not inflate, a target of more than 64 KiB.
Result<std::string> link_bytes(std::string_view bytes, const Entry& entry);

// The entry's name in UTF-8: with the flag, its bytes when they are UTF-8; without it, the Unicode
// path field's name when it holds UTF-8, else the bytes when they are UTF-8 (as Linux's `zip`
// writes them), else the bytes read in code page 437, the format's own. Nothing when the flag
// declares UTF-8 and the bytes are not. UTF-8 is checked strictly: no overlong form, no surrogate.
// An error only when the system cannot convert from code page 437.
Result<std::optional<std::string>> name_text(const Entry& entry);

// A link's target (the bytes an entry holds) read by its entry's flag, as the name is, without the
// Unicode path field, which names the entry only.
Result<std::optional<std::string>> target_text(std::string_view bytes, bool utf8_flag);

}  // namespace engines::zip_names
