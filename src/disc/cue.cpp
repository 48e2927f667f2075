/*
 * Decides whether a cue sheet points at a Sega Saturn data track. is_saturn_disc reads the whole
 * sheet through the capped reader, and first_track_name takes the quoted name from its first FILE
 * line. That name is then opened beside the sheet and probed for the magic at two offsets.
 */
#include "disc/cue.h"

#include <string_view>

#include "disc/file_io.h"
#include "util/text.h"

namespace classify {

namespace {

constexpr std::string_view SATURN_MAGIC = "SEGA SEGASATURN";

// The name between the first two double quotes of the first FILE line; only that line counts.
std::optional<std::string> first_track_name(std::string_view sheet) {
    std::size_t start = 0;
    // The <= lets the text after the last newline be read, even when empty; once end reaches the
    // size, start passes it and the loop stops.
    while (start <= sheet.size()) {
        std::size_t end = sheet.find('\n', start);
        if (end == std::string_view::npos) end = sheet.size();
        std::string_view line = sheet.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string trimmed = text::trim(line);
        // Matches "file" in any case at the start of the trimmed line; the first such line ends
        // the search, so if it lacks two quotes the result is nothing, with no later line tried.
        if (text::ascii_lower(std::string_view(trimmed).substr(0, 4)) == "file") {
            std::size_t open = trimmed.find('"');
            if (open == std::string::npos) return std::nullopt;
            std::size_t close = trimmed.find('"', open + 1);
            if (close == std::string::npos) return std::nullopt;
            // For `FILE "Game (Track 1).bin" BINARY` this gives `Game (Track 1).bin`.
            return trimmed.substr(open + 1, close - open - 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool is_saturn_disc(const std::filesystem::path& cue_path) {
    auto sheet = disc::read_whole(cue_path);
    if (!sheet) return false;
    auto track = first_track_name(text::utf8_lossy(*sheet));
    // The track name is resolved against the sheet's own folder, so a sheet path with no parent is
    // refused.
    if (!track || !cue_path.has_parent_path()) return false;
    auto file = disc::open_regular(cue_path.parent_path() / *track);
    if (!file) return false;
    // read_range returns fewer bytes for a short file, and those never equal the magic.
    return read_range(*file, 0, SATURN_MAGIC.size()) == SATURN_MAGIC ||
           read_range(*file, 16, SATURN_MAGIC.size()) == SATURN_MAGIC;
}

}  // namespace classify
