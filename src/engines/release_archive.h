// Unpacking an emulator release (a zip archive held in memory) into its engine folder, so that
// nothing the archive names can land outside that folder and nothing it holds can fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engines {

// How much one archive may unpack to. No emulator release comes near these; an archive past
// them is a decompression bomb or a damaged file.
struct UnpackLimits {
    std::uint64_t max_total_bytes = std::uint64_t(4) << 30;   // 4 GiB in all
    std::uint64_t max_expansion = 100;                        // times the archive's own size...
    std::uint64_t expansion_floor = std::uint64_t(64) << 20;  // ...once past 64 MiB
    std::uint64_t max_entries = 100'000;
};

// What one extraction wrote, as paths relative to the folder.
struct Extracted {
    std::vector<std::filesystem::path> files;    // the regular files the archive holds, in its order
    std::vector<std::filesystem::path> created;  // what was not there before (files, links, folders), in creation order
};

// Extracts every entry of the zip archive `bytes` (deflate, zstd and the other methods the reader
// knows) into `folder`, which must exist. Folders are created as needed, files created or
// truncated, the archive's permission bits applied (set-id bits dropped). Each name is read once,
// from the central directory, as its makers meant it: UTF-8 when the entry's flag declares it;
// without the flag, the name of an Info-ZIP Unicode path field written for it, else UTF-8 when
// the bytes are UTF-8 (as Linux's `zip` writes them), else code page 437, the format's own. A
// link's target is read by its entry's flag the same way. That one name, in UTF-8, is what goes
// on disk and into `Extracted`, whatever the locale. Only zip archives are read: the other
// formats (tar, 7z) are refused as unreadable. Each name is split into plain names once (a
// leading "./" dropped) and written from those. Refused, with an error: an entry whose name or
// link target is declared UTF-8 and is not, an entry with an absolute name, a ".." component or
// no component at all (".", "./"), a NUL or other control character, an empty or "." component
// inside the name; a name an earlier entry already used (a file twice, a file then a folder, a
// file below a file); a link whose target leaves the folder, an entry that would be written
// through a link, an entry that is neither a file, a folder nor a link; an archive whose central
// directory does not list its entries one for one, or whose end records (Zip64 and 32-bit) do
// not name one directory: names and data come from one; an archive whose own sizes or entry
// count exceed `limits`, or whose entries turn out larger than that while they are written. On
// failure what the extraction created is removed again, with the entry it was writing; files it
// did not touch stay.
Result<Extracted> extract_zip(std::string_view bytes, const std::filesystem::path& folder,
                              const UnpackLimits& limits = {});

// Removes what an extraction created below `folder`, newest first; a folder only once it is empty.
void remove_created(const std::filesystem::path& folder, const Extracted& extracted);

}  // namespace engines
