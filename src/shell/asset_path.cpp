/*
 * Decides whether the asset scheme may serve a requested file, turns the URL path into a local
 * path, and picks its Content-Type. check resolves the request and each root with realpath, then
 * compares them component by component, so links and ".." are judged by where they really lead.
 * decode_request_path produces the string that check expects.
 */
#include "shell/asset_path.h"

#include <glib.h>

#include <climits>
#include <cstdlib>

#include "app_data.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace shell::asset_path {

namespace {

// realpath(3): every link and every ".." resolved, so a path cannot leave its tree unseen.
std::optional<fs::path> real_path(const fs::path& path) {
    // A path that does not exist, or whose resolution fails, gives nullopt, which check reports as
    // a file not found.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return fs::path(resolved);
}

// Components are compared rather than string prefixes: with root /home/u/.local/share, the file
// /home/u/.local/shared/x fails at "shared" != "share", although the text of the root is a prefix
// of it.
bool is_inside(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // a trailing "/" of the root
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> allowed_roots() {
    std::vector<fs::path> roots;
    if (auto data = commands::user_data_dir()) {
        roots.push_back(*data / commands::APP_ID);  // application data
        roots.push_back(*data / commands::APP_ID);  // application local data: the same on Linux
    }
    // An unset or empty HOME adds no root, so nothing under ~/.local/share is served.
    if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(fs::path(home) / ".local" / "share");
    return roots;
}

Result<fs::path> check(std::string_view requested, const std::vector<fs::path>& roots) {
    fs::path path{std::string(requested)};
    if (!path.is_absolute()) return fail("chemin non absolu");
    auto real = real_path(path);
    if (!real) return fail("fichier introuvable");
    // Roots are resolved on every call; a root that does not resolve is skipped. The first root
    // that holds the file decides, and only then is it required to be a regular file.
    for (const auto& root : roots) {
        auto real_root = real_path(root);
        if (real_root && is_inside(*real, *real_root)) {
            std::error_code ec;
            if (!fs::is_regular_file(*real, ec)) return fail("pas un fichier");
            return *real;
        }
    }
    return fail("chemin hors des dossiers autorisés");
}

std::string decode_request_path(std::string_view url_path) {
    std::string path(url_path);
    while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    // Escapes that cannot be decoded give an empty string, which is not absolute and is therefore
    // refused by check.
    if (!decoded) return "";
    std::string result = decoded;
    g_free(decoded);
    return result;
}

std::string_view content_type(const fs::path& file) {
    // The extension is lowercased first, so ".PNG" and ".png" both map to image/png.
    std::string ext = text::ascii_lower(text::path_text(file.extension()));
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    if (ext == ".gif") return "image/gif";
    return "application/octet-stream";
}

}  // namespace shell::asset_path
