#include "engines/github_release.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "net.h"
#include "util/json.h"
#include "util/json_read.h"

namespace engines {

namespace {

const std::vector<std::string> USER_AGENT = {"User-Agent: Kestrova"};

// Fresh memory costs one page fault per 4 KiB page, which on some machines (virtual ones above
// all) costs more than receiving the bytes: a release body of tens or hundreds of megabytes asks
// for huge pages. Only a hint; the memory counts as used only where it is written.
void reserve_in_huge_pages(std::string& buffer, std::size_t capacity) {
    buffer.reserve(capacity);
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t(2) << 20;
    auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto end = (start + buffer.capacity()) & ~(HUGE_PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Result<void> read_member(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("champ {} absent", key));
    auto read = jsonutil::read_value(*it, out);
    if (!read) return fail(fmt::format("champ {} : {}", key, read.error()));
    return {};
}

Result<GhRelease> decode_release(const Json& value) {
    if (!value.is_object()) return fail(jsonutil::invalid_type(value, "a release object"));
    GhRelease release;
    TRY_VOID(read_member(value, "tag_name", release.tag_name));
    auto assets = value.find("assets");
    if (assets == value.end()) return fail("champ assets absent");
    if (!assets->is_array()) return fail("champ assets : " + jsonutil::invalid_type(*assets, "a sequence"));
    for (const auto& item : *assets) {
        if (!item.is_object()) return fail("champ assets : " + jsonutil::invalid_type(item, "an asset object"));
        GhAsset asset;
        TRY_VOID(read_member(item, "name", asset.name));
        TRY_VOID(read_member(item, "browser_download_url", asset.browser_download_url));
        if (auto digest = item.find("digest"); digest != item.end()) {
            auto read = jsonutil::read_value(*digest, asset.digest);
            if (!read) return fail("champ digest : " + read.error());
        }
        release.assets.push_back(std::move(asset));
    }
    return release;
}

}  // namespace

Result<GhRelease> parse_release(std::string_view body) { return jsonutil::parse_strict(body).and_then(decode_release); }

Result<GhRelease> fetch_latest_release(std::string_view api, std::string_view repo, const ReleaseTexts& texts) {
    auto url = fmt::format("{}/repos/{}/releases/latest", api, repo);
    // The reply is capped while it arrives (net::MAX_REPLY_BYTES). A reply that began but cannot be
    // read whole (too large, cut off) fails with the client's own text, as one that cannot be decoded.
    bool answered = false;
    auto response = net::http_client().get(url, USER_AGENT, &answered);
    if (!response && answered) return fail(response.error());
    if (!response) return fail(fmt::format(fmt::runtime(texts.unreachable), response.error()));
    if (response->status >= 400)
        return fail(fmt::format(fmt::runtime(texts.refused), net::status_error(response->status)));
    return parse_release(response->body);
}

Result<std::string> download_capped(const std::string& url, std::uint64_t limit, const DownloadTexts& texts) {
    std::string body;
    bool too_large = false, answered = false;
    auto check_length = [&](std::optional<std::uint64_t> announced) {
        answered = true;
        if (announced && *announced > limit) {
            too_large = true;
            return false;
        }
        // One allocation of the announced size keeps memory at the file's size.
        if (announced) reserve_in_huge_pages(body, *announced);
        return true;
    };
    auto keep = [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) {
            too_large = true;
            return false;
        }
        if (body.size() + chunk.size() > body.capacity())
            reserve_in_huge_pages(body, std::max(body.size() + chunk.size(), 2 * body.capacity()));
        body.append(chunk);
        return true;
    };
    auto status = net::download_client().download(url, USER_AGENT, keep, {}, check_length);
    if (too_large) return fail(std::string(texts.too_large));
    if (!status) {
        // Once the answer has begun, a broken transfer is the client's own error, without prefix.
        if (answered) return fail(status.error());
        return fail(fmt::format(fmt::runtime(texts.unreachable), status.error()));
    }
    if (*status >= 400) return fail(fmt::format(fmt::runtime(texts.refused), net::status_error(*status)));
    return body;
}

}  // namespace engines
