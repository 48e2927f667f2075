/*
 * Checks a remote manifest for a newer release and installs it in place of the running program.
 * check() fetches the manifest with a capped body and hands it to parse_manifest(), which compares
 * versions and yields an Update only when the offered version is newer. download_and_install()
 * then downloads the release within a size limit while reporting progress, verifies its minisign
 * signature against the given key, and only then swaps the file in by a rename. Both transfers
 * take their curl settings from new_request() and go through perform(), which runs the request and
 * turns transport failures and non-2xx statuses into error texts.
 */
#include "shell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "net.h"
#include "shell/minisign.h"
#include "tasks.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace shell::updater {

namespace {

struct Version {
    std::uint64_t parts[3] = {0, 0, 0};
    std::string pre;  // empty for a release
};

// Accepts MAJOR.MINOR.PATCH with an optional leading v, then an optional "-pre" and "+build". For
// "v1.2.3-rc.1+abc" the prefix is dropped, "+abc" is cut, pre becomes "rc.1" and the parts are 1,
// 2, 3. Anything else gives nothing: fewer or more than three parts, an empty pre-release, or a
// stray character.
std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    Version v;
    auto plus = text.find('+');  // build metadata does not order
    if (plus != std::string_view::npos) text = text.substr(0, plus);
    // The first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // A part too large for 64 bits fails here with result_out_of_range, and so does the whole
        // version.
        auto [next, ec] = std::from_chars(p, end, v.parts[i]);
        if (ec != std::errc() || next == p) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return v;
}

// Pre-release identifiers: numeric ones by value and below textual ones.
int compare_pre(std::string_view a, std::string_view b) {
    // A release (empty text) sorts above any pre-release, so 1.0.0 is newer than 1.0.0-rc.1.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    while (true) {
        auto da = a.find('.'), db = b.find('.');
        auto ia = a.substr(0, da), ib = b.substr(0, db);
        std::uint64_t na, nb;
        // An identifier counts as numeric only when all of it parses as digits, so "01" is numeric
        // and equals "1".
        bool a_num = std::from_chars(ia.data(), ia.data() + ia.size(), na).ptr == ia.data() + ia.size() && !ia.empty();
        bool b_num = std::from_chars(ib.data(), ib.data() + ib.size(), nb).ptr == ib.data() + ib.size() && !ib.empty();
        // For "alpha.2" against "alpha.10", alpha ties and then 2 < 10 by value, where text order
        // would put "10" first. A numeric identifier is below a textual one, so "1" < "alpha".
        int c = a_num && b_num ? (na < nb ? -1 : na > nb) : a_num != b_num ? (a_num ? -1 : 1) : ia.compare(ib);
        if (c != 0) return c < 0 ? -1 : 1;
        // When every field so far is equal and one side runs out, the shorter list is lower, so
        // "rc" < "rc.1".
        if (da == std::string_view::npos || db == std::string_view::npos)
            return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

// A manifest is a few hundred bytes and the program a few dozen MiB; past these limits the
// server is not ours or not well, and the transfer stops rather than filling the memory.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;
constexpr std::size_t MAX_PROGRAM_BYTES = std::size_t{512} << 20;

struct ManifestBody {
    std::string text;
    bool too_large = false;
};

// Returning less than was handed in makes curl abort the transfer with a write error.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<ManifestBody*>(target);
    if (body->text.size() + size * count > MAX_MANIFEST_BYTES) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->text.append(data, size * count);
    return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Only http and https are allowed for the first URL but only https for redirects, so a redirect
// cannot lead to plain http. CURLOPT_TIMEOUT bounds the whole transfer: 30 s for the manifest, 900
// s for the release.
CurlHandle new_request(const std::string& url, long timeout_seconds) {
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Kestrova");
    return curl;
}

// `lead` starts the error text when the caller's own message does not already say what failed.
Result<void> perform(CURL* curl, const std::string& url, std::string_view lead) {
    auto with_lead = [&](std::string reason) { return lead.empty() ? reason : fmt::format("{} : {}", lead, reason); };
    // The CuttableWait object exists only while curl_easy_perform runs.
    CURLcode code = [&] {
        CuttableWait transfer(net::awaited_answer(url));
        return curl_easy_perform(curl);
    }();
    if (code != CURLE_OK) return fail(with_lead(curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // This is the status of the last response, after redirects are followed. Any status outside
    // 2xx becomes the error, whatever body came with it.
    if (status < 200 || status >= 300) return fail(with_lead(fmt::format("réponse HTTP {}", status)));
    return {};
}

// Shared by download_and_install() and receive_chunk() for one transfer. started is set at the
// first kept chunk of a 2xx response, and error_page marks a response that is not 2xx.
struct DownloadState {
    std::string body;
    const Progress* progress;
    CURL* curl;
    bool started = false;
    bool error_page = false;
    bool too_large = false;
};

size_t receive_chunk(char* data, size_t size, size_t count, void* target) {
    auto* state = static_cast<DownloadState*>(target);
    if (!state->started && !state->error_page) {
        // An error status's page is not the release: it is neither kept nor reported as
        // progress, and perform() turns the status into the error.
        long status = 0;
        curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
        state->error_page = status < 200 || status >= 300;
    }
    if (state->error_page) return size * count;
    if (!state->started) {
        curl_off_t length = -1;
        // The length stays -1 when the server declares none, and then only the running total below
        // bounds the size.
        curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A declared length above 512 MiB stops the transfer before any byte is kept.
        if (length > static_cast<curl_off_t>(MAX_PROGRAM_BYTES)) {
            state->too_large = true;
            return 0;
        }
        state->started = true;
        if (state->progress->started)
            state->progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Checked against the running total on every chunk, so a server that declares too little or no
    // length is still stopped at 512 MiB.
    if (state->body.size() + size * count > MAX_PROGRAM_BYTES) {
        state->too_large = true;
        return 0;
    }
    state->body.append(data, size * count);
    if (state->progress->chunk) state->progress->chunk(size * count);
    return size * count;
}

Result<void> replace_atomically(const fs::path& target, const std::string& bytes) {
    // A name of its own beside the program (same file system, so the rename is atomic); two
    // installs at once can never write into each other's file.
    std::string name = target.string() + ".update-XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("Impossible d'écrire la mise à jour : {}", std::strerror(errno)));
    fs::path temporary = name;
    // The bytes are made executable, written and synced before the rename, so the target's name
    // never points at a partly written file.
    auto written = ::fchmod(fd, 0755) == 0 ? files::write_all_and_sync(fd, bytes) : fail(std::strerror(errno));
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(fmt::format("Impossible d'écrire la mise à jour : {}", written.error()));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // errno is saved before unlink can overwrite it.
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(fmt::format("Impossible d'installer la mise à jour : {}", std::strerror(error)));
    }
    return {};
}

}  // namespace

// Compares the three numeric parts in order, then the pre-release, and gives -1, 0 or 1. "1.2.10"
// against "1.2.9" gives 1, since 10 > 9. Build metadata plays no part, so "1.0.0+a" equals
// "1.0.0+b".
Result<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va) return fail(fmt::format("Version illisible : {}", a));
    if (!vb) return fail(fmt::format("Version illisible : {}", b));
    for (int i = 0; i < 3; ++i)
        if (va->parts[i] != vb->parts[i]) return va->parts[i] < vb->parts[i] ? -1 : 1;
    return compare_pre(va->pre, vb->pre);
}

Result<std::optional<Update>> parse_manifest(std::string_view text, std::string_view current_version) {
    auto parsed = jsonutil::parse_strict(text);
    if (!parsed || !parsed->is_object()) return fail("Manifeste de mise à jour illisible");
    const Json& manifest = *parsed;
    if (!manifest.contains("version") || !manifest["version"].is_string())
        return fail("Manifeste de mise à jour sans version");
    Update update;
    update.version = manifest["version"].get<std::string>();
    if (!update.version.empty() && (update.version[0] == 'v' || update.version[0] == 'V')) update.version.erase(0, 1);
    update.current_version = std::string(current_version);
    // An offered version that is not newer gives an empty optional before the platform entry is
    // read, so a manifest without this platform is an error only when it offers something newer.
    // An unreadable current version fails the whole check.
    if (TRY(compare_versions(update.version, current_version)) <= 0) return std::optional<Update>();

    // The notes are optional, and a non-string value is ignored.
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) update.body = *notes;
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(PLATFORM))
        return fail(fmt::format("Aucune mise à jour pour la plateforme {}", PLATFORM));
    const Json& platform = (*platforms)[std::string(PLATFORM)];
    if (!platform.is_object() || !platform.contains("url") || !platform["url"].is_string() ||
        !platform.contains("signature") || !platform["signature"].is_string())
        return fail("Manifeste de mise à jour incomplet");
    update.url = platform["url"].get<std::string>();
    update.signature = platform["signature"].get<std::string>();
    return std::optional<Update>(std::move(update));
}

Result<std::optional<Update>> check(const std::string& endpoint, std::string_view current_version) {
    auto curl = new_request(endpoint, 30);
    if (!curl) return fail("Client HTTP indisponible");
    ManifestBody body;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    // The page shows a failed check as "Vérification impossible : " and this text: the reason alone.
    auto done = perform(curl.get(), endpoint, "");
    // A size stop also makes perform() fail with curl's write error, so too_large is looked at
    // first to give the clearer message.
    if (body.too_large) return fail("Manifeste de mise à jour trop volumineux (plus de 1 Mio)");
    TRY_VOID(done);
    return parse_manifest(body.text, current_version);
}

Result<void> download_and_install(const Update& update, std::string_view pubkey, const fs::path& target,
                                  const Progress& progress) {
    // The key is read first: nothing is downloaded for an update that could not be checked.
    auto key = TRY(minisign::parse_public_key_file_base64(pubkey));
    auto curl = new_request(update.url, 900);
    if (!curl) return fail("Client HTTP indisponible");
    // The state points at the caller's progress and at this handle. Both outlive the transfer,
    // because perform() returns only once the transfer is over.
    DownloadState state{{}, &progress, curl.get()};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, receive_chunk);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
    auto done = perform(curl.get(), update.url, "Téléchargement de la mise à jour impossible");
    if (state.too_large) return fail("Mise à jour trop volumineuse (plus de 512 Mio) : téléchargement arrêté");
    TRY_VOID(done);
    // When no chunk arrived, as with an empty body, started is still reported, with 0, so that it
    // always comes before finished.
    if (!state.started && progress.started) progress.started(0);
    if (progress.finished) progress.finished();
    // The signature is checked on the whole body in memory. On a mismatch nothing is written and
    // the target is left as it was.
    TRY(minisign::verify(key, update.signature, state.body));
    return replace_atomically(target, state.body);
}

// Only the fields the page shows are sent; url and signature are left out.
Json update_json(const Update& update) {
    Json json = Json::object();
    json["version"] = update.version;
    json["currentVersion"] = update.current_version;
    json["body"] = update.body;
    return json;
}

}  // namespace shell::updater
