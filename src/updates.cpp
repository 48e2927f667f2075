/*
 * Asks the release API for the latest published release, reads its tag and page address, and
 * judges whether that tag is newer than the build's own version. parse_version turns a version
 * text into a list of numbers, is_newer compares two such lists, and check_app_update uses
 * is_newer against APP_VERSION. to_json_value turns the AppUpdate answer into a JSON object,
 * writing null for a missing tag or address.
 */
#include "updates.h"

#include <charconv>

#include "net.h"
#include "util/text.h"

namespace updates {

// Example: " v1.10.0-rc1 " is trimmed to "v1.10.0-rc1", loses its "v" and gives 1, 10 and 0, while
// "1..2" fails on its empty middle piece.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version) {
    std::string trimmed = text::trim(version);
    std::string_view rest(trimmed);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::vector<std::uint64_t> numbers;
    for (;;) {
        std::size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        piece = piece.substr(0, piece.find_first_of("-+"));
        if (piece.empty()) return std::nullopt;
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // The whole piece must be digits, so "1a", or a number past the largest 64-bit value,
        // makes the whole version unreadable.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        numbers.push_back(number);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return numbers;
}

std::optional<bool> is_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    if (!a || !b) return std::nullopt;
    return *a > *b;  // lexicographic: the first difference decides, a longer list wins a tie
}

Result<AppUpdate> check_app_update(const std::string& github_api) {
    auto response =
        net::http_client().get(github_api + "/repos/Orvandel/Kestrova/releases/latest", {"User-Agent: Kestrova"});
    if (!response) return fail("Impossible de contacter GitHub : " + response.error());
    AppUpdate update{std::string(APP_VERSION), std::nullopt, false, std::nullopt};
    // Here the answer keeps only the build's version, with no tag, no address and no update.
    if (response->status == 404) return update;  // no published release yet
    if (response->status >= 400) return fail(net::status_error(response->status));

    auto release = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (release.is_discarded()) return fail("error decoding response body: expected value");
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        if (!release.is_object()) return std::nullopt;
        auto it = release.find(name);
        if (it == release.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    update.latest = text_member("tag_name");
    update.url = text_member("html_url");
    // A tag that cannot be read counts as no update, not as an error; "1.0.0" still counts as
    // newer than "1.0".
    update.update_available = update.latest && is_newer(*update.latest, APP_VERSION).value_or(false);
    return update;
}

}  // namespace updates

Json to_json_value(const updates::AppUpdate& update) {
    Json out = Json::object();
    out["current"] = update.current;
    out["latest"] = update.latest ? Json(*update.latest) : Json(nullptr);
    out["update_available"] = update.update_available;
    out["url"] = update.url ? Json(*update.url) : Json(nullptr);
    return out;
}
