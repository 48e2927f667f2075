// The fixed list of web hosts whose pages the program may open in the user's browser: the
// code-hosting site of the emulators' releases, the hosts of the emulators' download pages,
// two Switch emulator project sites, the Android developer documentation and libretro.
#include "updates.h"

namespace updates {

namespace {

constexpr std::string_view HTTPS = "https://";

bool is_allowed_host(std::string_view host) {
    for (auto allowed : allowed_hosts()) {
        if (host == allowed) return true;
        // A sub-domain needs the dot: "evilgithub.com" must not pass for "github.com".
        if (host.size() > allowed.size() && host.ends_with(allowed) && host[host.size() - allowed.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string_view>& allowed_hosts() {
    static const std::vector<std::string_view> hosts = {
        "github.com",
        // download pages of the system table
        "dolphin-emu.org",
        "melonds.kuribo64.net",
        "pcsx2.net",
        "ppsspp.org",
        "rpcs3.net",
        "azahar-emu.org",
        "cemu.info",
        "mgba.io",
        "mesen.ca",
        "retrodev.com",
        "xemu.app",
        "mednafen.github.io",
        "vita3k.org",
        "stella-emu.github.io",
        // Switch emulator project sites (the first is also the Switch download page)
        "ryujinx.app",
        "eden-emu.dev",
        "developer.android.com",
        "libretro.com",
    };
    return hosts;
}

bool is_allowed_url(std::string_view url) {
    if (url.size() < HTTPS.size() || !url.starts_with(HTTPS)) return false;
    std::string_view rest = url.substr(HTTPS.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Only the characters of a lower-case host name: this refuses a user (@) and a port (:), and
    // also a backslash, which browsers read as the end of the host ("https://evil.example\.github.com"
    // would open evil.example).
    for (char c : authority)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return is_allowed_host(authority);
}

}  // namespace updates
