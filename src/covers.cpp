#include "covers.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "util/files.h"
#include "util/outside_path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace covers {

namespace {

constexpr std::string_view UNSUPPORTED_FORMAT = "Format d'image non supporté (png, jpg, webp, gif)";

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A header value made only of visible ASCII characters and tabs.
bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

bool is_image_type(std::string_view content_type) {
    return is_visible_ascii(content_type) && content_type.starts_with("image/");
}

// Writes the bytes to a temporary file of its own beside `target`, then renames it over `target`:
// a reader never sees half an image, two downloads of one cover never write into one file, and a
// link planted at `target` is replaced, never written through. Covers are copies of images that
// live online or elsewhere on the disk, so they are not flushed one by one: on a busy disk that
// would cost more than the whole download.
Result<void> replace_file(const fs::path& target, std::string_view content) {
    auto temporary = TRY(files::create_temporary_in(target.parent_path(), 0666));
    auto written = files::write_all(temporary.fd, content);
    if (::close(temporary.fd) != 0 && written) written = fail(system_error_text(errno));
    if (written && ::rename(temporary.name.c_str(), target.c_str()) != 0) written = fail(system_error_text(errno));
    if (!written) ::unlink(temporary.name.c_str());
    return written;
}

}  // namespace

bool is_web_address(std::string_view address) {
    std::string lower = text::ascii_lower(address.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string_view extension_for(std::string_view content_type, std::string_view address) {
    std::string type = text::ascii_lower(content_type);
    if (type.find("png") != std::string::npos) return "png";
    if (text::ascii_lower(address).ends_with(".png")) return "png";
    if (type.find("webp") != std::string::npos) return "webp";
    return "jpg";
}

std::optional<fs::path> download_cover(const net::HttpClient& client, const std::string& address,
                                       const fs::path& folder, std::int64_t game_id) {
    if (!is_web_address(address)) return std::nullopt;
    // The answer's status and type are known before its body: a page that is not an image is
    // refused without reading it.
    auto wanted = [](long status, std::string_view content_type) {
        return !(status >= 400 && status <= 599) && is_image_type(content_type);
    };
    auto response = net::get_capped(client, address, MAX_COVER_BYTES, wanted);
    if (!response || response->refused || response->over_limit || response->body.empty()) return std::nullopt;
    if (!files::create_folders(folder)) return std::nullopt;
    fs::path file = folder / fmt::format("{}.{}", game_id, extension_for(response->content_type, address));
    if (!replace_file(file, response->body)) return std::nullopt;
    return file;
}

Result<fs::path> import_local_cover(const fs::path& source_text, const fs::path& folder, std::int64_t game_id) {
    // The path comes from the page. Checked as text and opened as a C string, "/etc/x\0.png"
    // would pass as a png and copy another file: the extension check and the read use the
    // same plain names.
    const fs::path source = outside_path::to_path(TRY(outside_path::split(source_text.native())));
    std::string extension = source.extension().native();
    if (extension.size() < 2 || !text::is_valid_utf8(extension)) return fail(std::string(UNSUPPORTED_FORMAT));
    extension = text::ascii_lower(std::string_view(extension).substr(1));
    if (extension != "png" && extension != "jpg" && extension != "jpeg" && extension != "webp" && extension != "gif")
        return fail(std::string(UNSUPPORTED_FORMAT));
    // Read through the same cap as downloads: a cover is a small image, and a huge or sparse file
    // chosen by mistake must not be copied whole. Only a regular file is opened.
    auto image = TRY(files::read_file(source, MAX_COVER_BYTES));
    TRY_VOID(files::create_folders(folder));
    files::clear_dead_temporaries(folder);
    fs::path target = folder / fmt::format("{}-custom.{}", game_id, extension);
    TRY_VOID(replace_file(target, image));
    return target;
}

}  // namespace covers
