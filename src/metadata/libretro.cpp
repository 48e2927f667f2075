/*
 * Checks whether the libretro thumbnail server holds box art for a title. libretro_thumbnail_url
 * parses the root with libcurl's URL API, appends the system folder, Named_Boxarts and the safe
 * file name as encoded segments, and lets curl rebuild the address. fetch sends a HEAD request to
 * that address and takes a 2xx answer as the cover.
 */
#include "metadata/libretro.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "engines/systems.h"
#include "metadata/url_encoding.h"
#include "title.h"

namespace metadata {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Null when curl cannot give the part, so callers test the pointer rather than a return code.
CurlText url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return nullptr;
    return CurlText(value);
}

}  // namespace

std::string libretro_safe_name(std::string_view title) {
    std::string safe(title);
    for (char& c : safe)
        if (std::string_view("&*/:`<>?\\|\"").find(c) != std::string_view::npos) c = '_';
    return safe;
}

Result<std::string> libretro_thumbnail_url(const std::string& server, std::string_view system_folder,
                                           std::string_view title) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return fail("URL Libretro invalide");
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, server.c_str(), 0); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto path = url_part(url.get(), CURLUPART_PATH);
    if (!scheme || !path || (std::string_view(scheme.get()) != "http" && std::string_view(scheme.get()) != "https"))
        return fail("URL Libretro invalide");

    std::string full_path = path.get();
    // Dropping one trailing slash keeps a root path such as /thumbs/ from producing an empty
    // segment; a bare / becomes empty before the segments are appended.
    if (!full_path.empty() && full_path.back() == '/') full_path.pop_back();
    std::string file_name = libretro_safe_name(title) + ".png";
    for (std::string_view segment : {system_folder, std::string_view("Named_Boxarts"), std::string_view(file_name)}) {
        full_path += '/';
        full_path += encode_path_segment(segment);
    }
    if (curl_url_set(url.get(), CURLUPART_PATH, full_path.c_str(), 0) != CURLUE_OK)
        return fail("URL Libretro invalide");
    auto whole = url_part(url.get(), CURLUPART_URL);
    if (!whole) return fail("URL Libretro invalide");
    return std::string(whole.get());
}

LibretroProvider::LibretroProvider(std::string server) : server_(std::move(server)), client_(net::http_client()) {}

FetchResult LibretroProvider::fetch(const std::string& title, engines::types::System system) {
    auto folder = system.def().libretro_name;
    // A system with no libretro folder answers nothing without sending a request.
    if (!folder) return std::nullopt;
    auto url = TRY(libretro_thumbnail_url(server_, *folder, title));
    long status = TRY(net::head(client_, url));
    // Only 404 means the art is absent. Any other non-2xx is an error, which resolve_metadata
    // returns only when no provider finds the game.
    if (status == 404) return std::nullopt;
    if (status < 200 || status > 299) return fail(fmt::format("Libretro: HTTP {}", status_text(status)));
    GameMetadata metadata;
    metadata.title = title::clean_title(title);
    metadata.cover_url = std::move(url);
    return metadata;
}

}  // namespace metadata
