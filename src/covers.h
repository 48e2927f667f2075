// Cover images as files in the `covers` folder of the application data folder: downloaded for the
// enrichment run, or copied from an image the user chose. Nothing here ever deletes a cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net.h"
#include "util/result.h"

namespace covers {

// The largest cover accepted: 64 MiB, room for a high-resolution scan of a box.
inline constexpr std::size_t MAX_COVER_BYTES = std::size_t{64} << 20;

// Fetches an http or https image address into `folder` as "{game_id}.{png|webp|jpg}" and answers
// the file's path. Only an answer with a status below 400, a content type beginning "image/" and a
// body of 1 to MAX_COVER_BYTES bytes is kept; a longer body is cut off while it arrives. Every
// failure gives nothing and is reported nowhere. The caller clears the temporary files of killed
// cover writes in `folder` once per run (files::clear_dead_temporaries).
std::optional<std::filesystem::path> download_cover(const net::HttpClient& client, const std::string& address,
                                                    const std::filesystem::path& folder, std::int64_t game_id);

// The extension of a downloaded cover: png, webp or jpg, from the content type and the address.
std::string_view extension_for(std::string_view content_type, std::string_view address);

// Copies an image chosen by the user into `folder` as "{game_id}-custom.{ext}" (the source's
// extension lower-cased, one of png, jpg, jpeg, webp, gif) and answers the copy's path. A file
// larger than MAX_COVER_BYTES is refused, as a download would be. The temporary files of killed
// cover writes in `folder` are cleared first.
Result<std::filesystem::path> import_local_cover(const std::filesystem::path& source,
                                                 const std::filesystem::path& folder, std::int64_t game_id);

// Whether an address is one the program may fetch: http or https, in any letter case.
bool is_web_address(std::string_view address);

}  // namespace covers
