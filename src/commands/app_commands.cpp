// The program's own update check and the commands that open a page or a folder on the desktop.
#include "app_data.h"
#include "commands/dispatcher.h"
#include "updates.h"
#include "util/process.h"
#include "util/text.h"

namespace commands {

namespace {

Result<Json> check_app_update(App& app, const Args&) {
    auto update = TRY(updates::check_app_update(app.endpoints().github));
    return to_json_value(update);
}

Result<Json> open_url(App&, const Args& args) {
    auto url = TRY(args.text("url"));
    if (!updates::is_allowed_url(url)) return fail("Adresse non autorisée");
    TRY_VOID(process::spawn_detached({"xdg-open", url}));
    return Json(nullptr);
}

// The folder that holds `path`; a path with no parent (the root, an empty text) stays itself.
// Trailing separators do not count as a component, so a folder path opens its own parent.
std::string containing_folder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.empty() || trimmed == "/") return path;
    auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) return "";
    std::string parent = trimmed.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent.empty() ? "/" : parent;
}

Result<Json> reveal_in_folder(App&, const Args& args) {
    auto path = TRY(args.text("path"));
    // Game paths can come from an import file. Only a local folder may reach xdg-open: the
    // "parent" of a URL is still a URL, which open_url's allow-list would have refused.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return fail("Impossible d'ouvrir le dossier : seul un chemin local absolu peut être ouvert");
    auto started = process::spawn_detached({"xdg-open", containing_folder(path)});
    if (!started) return fail("Impossible d'ouvrir le dossier : " + started.error());
    return Json(nullptr);
}

Result<Json> open_data_dir(App&, const Args&) {
    auto dir = TRY(app_data());
    TRY_VOID(process::spawn_detached({"xdg-open", dir.string()}));
    return Json(nullptr);
}

}  // namespace

std::vector<Command> app_commands() {
    return {
        {"check_app_update", Kind::Async, check_app_update},
        {"open_url", Kind::Sync, open_url},
        {"reveal_in_folder", Kind::Sync, reveal_in_folder},
        {"open_data_dir", Kind::Sync, open_data_dir},
    };
}

}  // namespace commands
