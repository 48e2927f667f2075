// The application configuration built into the program: identity, the one window, the page's
// content security policy, the local-file scheme's allow list and the updater's settings.
// Nothing of it is read from a file at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::config {

inline constexpr std::string_view PRODUCT_NAME = "kestrova";
inline constexpr std::string_view VERSION = "0.9.0";
inline constexpr std::string_view IDENTIFIER = "com.orvandel.kestrova";

inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_TITLE = "Kestrova";
inline constexpr std::string_view WINDOW_URL = "index.html";
inline constexpr int WINDOW_WIDTH = 1180;
inline constexpr int WINDOW_HEIGHT = 760;
inline constexpr int WINDOW_MIN_WIDTH = 860;
inline constexpr int WINDOW_MIN_HEIGHT = 560;

// The schemes of the page and of local files, and the page's own origin.
inline constexpr std::string_view PAGE_SCHEME = "kestrova";
inline constexpr std::string_view ASSET_SCHEME = "asset";
inline constexpr std::string_view PAGE_ORIGIN = "kestrova://localhost";

// The content security policy as configured, before the shell adds the script hashes.
std::string_view content_security_policy();

// The page's background colour in a theme ("light", or anything else for dark), painted by the
// window and the web view before the page itself so that no other colour flashes at start.
std::string_view page_background(std::string_view theme);
// The page's text colour in a theme, for what the window itself writes in place of the page.
std::string_view page_text(std::string_view theme);

// The updater: where the release manifest lives on the release server, and the minisign
// public key (base64 of the key file) that release files must be signed with.
inline constexpr std::string_view UPDATER_MANIFEST_PATH = "/gh/Kestrova/releases/latest/download/latest.json";
std::string_view updater_pubkey();
// The manifest's address on the given release server ("https://host").
std::string updater_endpoint(std::string_view release_server);

}  // namespace shell::config
