/*
 * Finds, decompresses and labels the interface files embedded in the program. A request path goes
 * through resolve(), which normalises it and tries candidate keys against the embedded table,
 * falling back to the entry page. get() looks the chosen key up again and Brotli-decodes its
 * stored bytes, and content_type() picks the header from the key's extension. Lookups scan the
 * table linearly and nothing is cached: each get() decodes afresh.
 */
#include "shell/ui_files.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/config.h"
#include "shell/csp.h"
#include "shell/embedded.h"
#include "util/text.h"

namespace shell::ui_files {

namespace {

const embedded::StoredFile* find(std::string_view key) {
    const auto& files = embedded::files();
    auto found = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.key == key; });
    return found == files.end() ? nullptr : &*found;
}

// Feeds the stored bytes to the decoder and collects output through a 4096-byte buffer. Each
// round's bytes are appended before the state is checked, so the last round's output is kept on
// success. NEEDS_MORE_OUTPUT just loops again, while needing input when none is left means the
// data ended early.
Result<std::string> decompress(std::span<const unsigned char> stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return fail("décompression impossible : mémoire insuffisante");
    std::string out;
    out.reserve(stored.size());
    const uint8_t* next_in = stored.data();
    size_t available_in = stored.size();
    uint8_t buffer[4096];
    for (;;) {
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        auto state =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
        if (state == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (state == BROTLI_DECODER_RESULT_ERROR ||
            (state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0))
            return fail("fichier d'interface corrompu");
    }
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Result<std::optional<std::string>> get(std::string_view key) {
    const auto* file = find(key);
    if (!file) return std::optional<std::string>();
    auto bytes = TRY(decompress(file->brotli));
    return std::optional<std::string>(std::move(bytes));
}

std::optional<std::string> resolve(std::string_view request_path) {
    std::string path(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    // When decoding fails, the undecoded path is kept.
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
        path = decoded;
        g_free(decoded);
    }
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // For "about" this tries "/about", "/about.html" and "/about/index.html", and the first
    // present key wins.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"})
        if (find("/" + candidate)) return "/" + candidate;
    // Any other path gets the entry page, so a path with no file of its own still opens the
    // interface.
    if (find("/index.html")) {
        g_debug("Asset `%s` not found; fallback to index.html", path.c_str());
        return "/index.html";
    }
    return std::nullopt;
}

std::string_view content_type(std::string_view key) {
    if (ends_with(key, ".html")) return "text/html";
    if (ends_with(key, ".js")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".png")) return "image/png";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (ends_with(key, ".json")) return "application/json";
    return "application/octet-stream";
}

std::string page_policy() {
    return csp::with_sources(config::content_security_policy(), "script-src", embedded::script_hashes());
}

}  // namespace shell::ui_files
