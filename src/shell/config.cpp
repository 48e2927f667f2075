#include "shell/config.h"

namespace shell::config {

std::string_view content_security_policy() {
    // No default-src: what the six directives do not name stays unrestricted. Our shell serves
    // local files and commands without any plain-web origin, so only the schemes are listed.
    return "object-src 'none'; frame-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: asset: https:; connect-src 'self' ipc:";
}

std::string_view page_background(std::string_view theme) {
    // The --bg values of the style sheet's two themes.
    return theme == "light" ? "#f5f5f7" : "#0f0f12";
}

std::string_view page_text(std::string_view theme) {
    // The --text values of the same two themes.
    return theme == "light" ? "#1a1a1e" : "#f0f0f2";
}

std::string_view updater_pubkey() {
    // Our release key; the secret half never enters the repository.
    return "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUNGQjA1Q0QzMzNEQTYwMgpSV1FDcGowenpRWDdyTXNMVVlPVWMvVndq"
           "OGI1dmVIMmhLM1VrOTZLaHZBMTVJNmh3Z29lVlFDeAo=";
}

std::string updater_endpoint(std::string_view release_server) {
    std::string url(release_server);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(UPDATER_MANIFEST_PATH);
}

}  // namespace shell::config
