// Builders of small game-file fixtures: sparse disc images with real headers, PARAM.SFO bytes
// and zip archives. Shared by the tests and the scan benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// Bytes placed at an offset of a file.
struct Patch {
    std::uint64_t offset;
    std::string bytes;
};

// Writes a file of `size` bytes (a hole wherever no patch is), creating its folders.
void sparse_file(const std::filesystem::path& path, std::uint64_t size, const std::vector<Patch>& patches = {});

// The ISO 9660 primary volume descriptor at 0x8000 with this system identifier.
Patch iso_descriptor(const std::string& system_identifier);

// GameCube/Wii plain disc header: id at 0 and the Wii (24) or GameCube (28) magic.
Patch wii_header(const std::string& id);
Patch gamecube_header(const std::string& id);

struct SfoEntry {
    std::string key;
    std::string value;
    std::uint16_t format = 0x0204;
};
// A PSF file with these entries (values zero-terminated).
std::string sfo(const std::vector<SfoEntry>& entries);

// A zip archive written with libarchive (deflate), entries as (name, content).
void zip_file(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace fixtures
