/*
 * Tests the update allow-list: the host list itself, that every system row's download page passes
 * it, and is_allowed_url's rules for scheme, host, user info and port.
 */
#include <gtest/gtest.h>

#include <set>

#include "engines/systems.h"
#include "updates.h"

namespace {

// The host match below is case-sensitive (GitHub.com is refused), so an upper-case entry could
// never match.
TEST(AllowList, HoldsNineteenDistinctLowerCaseHosts) {
    const auto& hosts = updates::allowed_hosts();
    EXPECT_EQ(hosts.size(), 19u);
    EXPECT_EQ(std::set<std::string_view>(hosts.begin(), hosts.end()).size(), 19u);
    for (auto host : hosts)
        for (char c : host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << host;
}

// Ties the two tables together: a system whose download page is on an unlisted host fails here.
TEST(AllowList, EveryDownloadPageOfTheSystemTablePasses) {
    for (const auto& row : engines::systems::SYSTEMS)
        EXPECT_TRUE(updates::is_allowed_url(row.download_page)) << row.id << " " << row.download_page;
}

// Only lower-case https passes, with a host equal to a listed one or ending in a dot before one.
// Any port, user info, space or backslash refuses the URL, while a query or fragment right after
// the host is fine.
TEST(AllowList, AcceptsOnlyHttpsOnAnAllowedHostWithoutUserOrPort) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://github.com/owner/repo/releases", true},
        {"https://github.com", true},
        {"https://github.com?tab=1", true},
        {"https://github.com#top", true},
        {"https://docs.github.com/en", true},
        {"https://developer.android.com/studio", true},
        {"https://www.libretro.com/", true},
        {"http://github.com/owner/repo", false},
        {"HTTPS://github.com/", false},
        {"https://GitHub.com/", false},
        {"https://github.com:443/", false},
        {"https://user@github.com/", false},
        {"https://user:pw@github.com/", false},
        {"https://github.com@evil.example/", false},
        {"https://", false},
        {"https:/", false},
        {"", false},
        {"https://evilgithub.com/", false},
        {"https://github.com.evil.example/", false},
        {"https://.github.com/", true},  // an empty label before the dot is still "a sub-domain"
        {"https://example.org/?next=https://github.com/", false},
        {"javascript:alert(1)", false},
        // a browser ends the host at a backslash: this one would open evil.example
        {"https://evil.example\\.github.com/", false},
        {"https://evil.example\\@github.com/", false},
        {"https://git hub.com/", false},
    };
    // The URL is streamed on failure to show which case broke.
    for (const auto& c : cases) EXPECT_EQ(updates::is_allowed_url(c.url), c.allowed) << c.url;
}

}  // namespace
