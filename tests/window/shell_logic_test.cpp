// The shell's pure parts: serving the embedded files, the page policy, the asset rule, the
// permission table, minisign signatures, the self-updater against a local release server and the
// packing of long answers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libdeflate.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/answer_pack.h"
#include "shell/asset_path.h"
#include "shell/config.h"
#include "shell/csp.h"
#include "shell/embedded.h"
#include "shell/minisign.h"
#include "shell/permissions.h"
#include "shell/ui_files.h"
#include "shell/updater.h"
#include "shell/web_process.h"
#include "temp_home.h"
#include "util/process.h"

namespace fs = std::filesystem;
using namespace shell;

namespace {

// Searches the embedded table in order and returns the first key that both starts with `prefix`
// and ends with `ext`, so the tests can name an asset without knowing the part between them. When
// nothing matches, the result is an empty string.
std::string key_of(std::string_view prefix, std::string_view ext) {
    for (const auto& f : embedded::files())
        if (f.key.starts_with(prefix) && f.key.ends_with(ext)) return std::string(f.key);
    return "";
}

// Standard base64 with `=` padding, taking three input bytes for every four output characters.
// Worked example: the single byte 'M' (77) gives v = 77 << 16, then v >> 18 = 19 ('T') and (v >>
// 12) & 63 = 16 ('Q'), followed by two pads, so the result is "TQ==".
std::string base64(const unsigned char* data, size_t size) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        // Packs up to three bytes into a 24-bit value, with the first byte highest. Bytes past the
        // end count as zero, so the last group is never read out of bounds.
        unsigned v = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        // The third character exists only if a second byte did, and the fourth only if a third
        // did; otherwise each is a pad.
        out += i + 1 < size ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < size ? alphabet[v & 63] : '=';
    }
    return out;
}

// Encodes the raw bytes of a string. It is used both for SHA-256 digests and for whole key and
// signature files.
std::string base64(const std::string& text) {
    return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

TEST(EmbeddedFiles, SixFilesDecompressToTheirSizeAndScriptHashesMatch) {
    // The count of six is checked first, so the loop below covers exactly the set the policy and
    // the icon tests rely on.
    ASSERT_EQ(embedded::files().size(), 6u);
    for (const auto& file : embedded::files()) {
        auto bytes = ui_files::get(file.key);
        // `get` answers in two layers. The outer one must succeed and the inner one must hold
        // bytes; only then is the decompressed size compared with the size recorded at embedding.
        ASSERT_TRUE(bytes && *bytes) << file.key;
        EXPECT_EQ((*bytes)->size(), file.original_size) << file.key;
    }
    // The policy's hashes are those of the decompressed scripts, application script first.
    std::string policy = ui_files::page_policy();
    // Script names are found by prefix and extension. The order in this vector is the order the
    // hashes must appear in the policy: application script first, then the logo script.
    std::vector<std::string> scripts = {key_of("/assets/index-", ".js"), key_of("/assets/Logo3D-", ".js")};
    // Each hash must be found strictly after the previous one. Starting `last` at 0 also means the
    // first hash cannot open the policy, which always begins with a directive name.
    size_t last = 0;
    for (const auto& key : scripts) {
        std::string bytes = **ui_files::get(key);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        // A CSP hash source is the quoted text 'sha256-' followed by the base64 of the 32-byte
        // digest. That is 44 characters with one pad, so a match here proves the policy was built
        // from the decompressed bytes.
        std::string source = "'sha256-" + base64(digest, sizeof digest) + "'";
        auto at = policy.find(source);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last);
        last = at;
    }
    // An unknown file is not an error. The outer layer succeeds and simply holds no value.
    EXPECT_FALSE(ui_files::get("/missing.js")->has_value());
}

TEST(EmbeddedFiles, IconsArePngFilesOf512And32PixelsInRgba) {
    // Reads a PNG header. Bytes 12–15 are the IHDR chunk type, 16–19 and 20–23 are the big-endian
    // width and height, 24 is the bit depth and 25 the colour type. A depth of 8 with colour type
    // 6 means 8-bit RGBA.
    auto header = [](std::span<const unsigned char> png) {
        EXPECT_GE(png.size(), 26u);
        auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
        return std::tuple{std::string(png.begin() + 12, png.begin() + 16), be32(16), be32(20), int(png[24]),
                          int(png[25])};
    };
    EXPECT_EQ(header(embedded::app_icon_png()), std::tuple(std::string("IHDR"), 512, 512, 8, 6));
    EXPECT_EQ(header(embedded::tray_icon_png()), std::tuple(std::string("IHDR"), 32, 32, 8, 6));
    std::vector<int> sizes;
    // Only the width is collected, and the list must be ascending from 16 to 256. The 512-pixel
    // icon is checked separately above.
    for (auto png : embedded::app_icon_scaled_pngs()) sizes.push_back(std::get<1>(header(png)));
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(PageBackground, FollowsTheThemeWithDarkAsDefault) {
    EXPECT_EQ(config::page_background("light"), "#f5f5f7");
    // Only the exact lowercase "light" selects the light colour. The empty string, "dark", a
    // capitalised "Light" and unknown themes all fall back to dark.
    for (auto theme : {"", "dark", "Light", "sepia"}) EXPECT_EQ(config::page_background(theme), "#0f0f12") << theme;
}

// `ReloadLimit::allow` refuses a reload when three allowed reloads already lie less than 60 s
// back, and refused deaths are not remembered. Tracing the fourth case: 0, 1 and 2 pass, while 3
// and 30 are refused. At 60 the reload at 0 is a full minute old, so only two count and it passes.
TEST(WebProcess, ThePageIsLoadedAgainAtMostThreeTimesWithinAMinute) {
    struct Case {
        const char* what;
        std::vector<int> deaths;  // seconds from the first
        std::vector<bool> reloaded;
    };
    const Case cases[] = {
        {"a burst: three reloads, then none", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
        {"the oldest reload a full minute back no longer counts", {0, 10, 20, 60}, {true, true, true, true}},
        {"a second short of it still counts", {0, 10, 20, 59}, {true, true, true, false}},
        {"deaths left without a reload do not count", {0, 1, 2, 3, 30, 60}, {true, true, true, false, false, true}},
        {"deaths spread over time are always reloaded",
         {0, 31, 62, 93, 124, 155},
         {true, true, true, true, true, true}},
    };
    // All times are offsets from one fixed instant, so the cases run instantly and the 59 s versus
    // 60 s boundary is exact.
    const auto start = web_process::Clock::now();
    for (const auto& c : cases) {
        // Each case gets a new limit so that no history carries over from the previous case.
        web_process::ReloadLimit limit;
        std::vector<bool> reloaded;
        for (int second : c.deaths) reloaded.push_back(limit.allow(start + std::chrono::seconds(second)));
        EXPECT_EQ(reloaded, c.reloaded) << c.what;
    }
}

TEST(EmbeddedFiles, RequestPathsResolveWithFallbacks) {
    // The stylesheet key is taken from the table so the percent-encoded case can be derived from
    // it.
    std::string css = key_of("/assets/index-", ".css");
    struct Case {
        std::string request, key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/library", "/index.html"},
        {"/library/", "/index.html"},
        {"/favicon.png", "/favicon.png"},
        {css, css},
        {"/assets/index%2D" + css.substr(14), css},  // percent-encoded hyphen
    };
    // An unresolved request shows as "?". Every case here, including extensionless routes such as
    // "/library/", is expected to resolve; those routes fall back to the page itself.
    for (const auto& c : cases) EXPECT_EQ(ui_files::resolve(c.request).value_or("?"), c.key) << c.request;
    EXPECT_EQ(ui_files::content_type("/index.html"), "text/html");
    EXPECT_EQ(ui_files::content_type(css), "text/css");
    EXPECT_EQ(ui_files::content_type("/assets/x.js"), "text/javascript");
    EXPECT_EQ(ui_files::content_type("/favicon.png"), "image/png");
}

TEST(PagePolicy, ConfiguredDirectivesWithTheTwoScriptHashes) {
    // `parse` keeps the directives in policy order, which is why fixed indexes 2, 3 and 4 below
    // address script-src, style-src and img-src.
    auto directives = csp::parse(ui_files::page_policy());
    std::vector<std::string> names;
    for (const auto& d : directives) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"object-src", "frame-src", "script-src", "style-src", "img-src",
                                               "connect-src"}));
    // script-src holds 'self' plus the two script hashes checked in the first test, three sources
    // in all.
    EXPECT_EQ(directives[2].sources.size(), 3u);
    EXPECT_EQ(directives[2].sources[0], "'self'");
    EXPECT_EQ(directives[3].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(directives[4].sources, (std::vector<std::string>{"'self'", "data:", "asset:", "https:"}));
    // A directive that is absent is appended at the end, after a "; " separator.
    EXPECT_EQ(csp::with_sources("a x; b y", "c", {"z"}), "a x; b y; c z");
    // A directive that is present gets the given sources, with y not doubled. The whole policy is
    // rewritten with "; " between directives and single spaces inside them, so the irregular
    // spacing in the input disappears.
    EXPECT_EQ(csp::with_sources("a x;b  y", "b", {"y", "w"}), "a x; b y w");
}

TEST(AssetScheme, ServesOnlyRealPathsInsideTheAllowedTrees) {
    TempHome home;
    fs::path data = home.data_dir();
    // `write` takes a path relative to the temporary root and returns the absolute path of the
    // file it wrote. That returned path is what the cases hand to `check`.
    auto cover = home.write(fs::relative(data / "covers" / "1.png", home.root()), "png");
    auto shared = home.write("home/.local/share/other/pic.jpg", "jpg");
    auto outside = home.write("outside/secret.png", "secret");
    fs::create_directories(data / "covers");
    // Two links sit inside an allowed folder: one to a file outside it and one to a directory
    // outside it. Both must be refused, so the check has to follow links before deciding whether a
    // path is inside.
    fs::create_symlink(outside, data / "covers" / "link.png");
    fs::create_symlink(home.root() / "outside", data / "covers" / "dir");
    // A sibling whose name begins like an allowed folder is not inside it.
    auto sibling =
        home.write(fs::relative(data.parent_path() / (data.filename().string() + "-evil") / "x.png", home.root()), "x");

    // The roots are computed once and passed to every `check` call, so all cases judge against the
    // same set.
    auto roots = asset_path::allowed_roots();
    struct Case {
        fs::path path;
        bool served;
    } cases[] = {
        {cover, true},
        {shared, true},
        {outside, false},
        {data / "covers" / "link.png", false},
        {data / "covers" / "dir" / "secret.png", false},
        {data / "covers" / ".." / ".." / ".." / ".." / "outside" / "secret.png", false},
        {sibling, false},
        {data / "covers" / "missing.png", false},
        {data / "covers", false},
        {"relative/1.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path::check(c.path.string(), roots).has_value(), c.served) << c.path;

    // The leading slash of the request is dropped, and the decoded %2F then becomes the path's own
    // leading slash. %20 decodes to a space.
    EXPECT_EQ(asset_path::decode_request_path("/%2Fhome%2Fa%20b%2Fc.png"), "/home/a b/c.png");
    // The extension is matched without regard to case, so ".JPG" is treated as JPEG.
    EXPECT_EQ(asset_path::content_type("x/COVER.JPG"), "image/jpeg");
}

// The texts of a packed answer's pieces, in order; each must inflate to the size it states.
std::vector<std::string> unpack(const std::string& bytes) {
    // One decompressor is reused for every piece and is freed through the deleter when the
    // function returns.
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    // Reads a little-endian 32-bit value: byte `at + i` is shifted left by 8·i.
    auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return value;
    };
    std::vector<std::string> texts;
    // Each piece has an 8-byte header followed by raw deflate data. The header holds the
    // compressed length first and the inflated length second; `at` moves past both.
    for (std::size_t at = 0; at < bytes.size();) {
        EXPECT_LE(at + 8, bytes.size());
        std::uint32_t packed = u32(at), size = u32(at + 4);
        // The output buffer is sized to the stated length. Because the call reports how many bytes
        // it actually wrote, `written` must equal that length; a shorter output would otherwise go
        // unnoticed.
        std::string text(size, '\0');
        std::size_t written = 0;
        EXPECT_EQ(libdeflate_deflate_decompress(inflater.get(), bytes.data() + at + 8, packed, text.data(), size,
                                                &written),
                  LIBDEFLATE_SUCCESS);
        EXPECT_EQ(written, size);
        texts.push_back(std::move(text));
        at += 8 + packed;
    }
    return texts;
}

// `pack` reports whether the text was treated as a list. Lists are cut between whole elements, and
// each piece is the comma-joined elements without brackets. Any other text, including an empty
// list or one with unbalanced brackets, is cut by byte count. The first case has five elements,
// each longer than 8 bytes, so it yields five pieces of one element each.
TEST(AnswerPack, ListsAreCutBetweenWholeElementsAndOtherTextsAnywhereButInsideACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t piece_bytes;
        bool list;
        // The expected piece count is compared only for list cases.
        std::size_t pieces = 0;  // of a list
    };
    const Case cases[] = {
        {"records whose strings hold brackets, commas and escaped quotes",
         R"([{"t":"a},{\"b"},{"t":"c\\"},{"t":"[,]"},{"n":[{"x":1},{"y":2}]},{"t":"é\u00e9"}])", 8, true, 5},
        {"plain values with blanks around", " [1, 2 ,\n 3]\n", 4, true, 2},
        {"one element longer than a piece", R"([{"t":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}])", 4, true, 1},
        {"an object", R"({"a":[1,2],"b":"ééééééé"})", 5, false},
        {"an empty list", "[ ]", 4, false},
        {"a list left open", R"([{"a":1},{"b":2})", 4, false},
        {"a list closed too early", R"([{"a":1}],{"b":2}])", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packed = answer_pack::pack(c.text, c.piece_bytes);
        EXPECT_EQ(packed.list, c.list);
        auto texts = unpack(packed.bytes);
        // Every answer, list or not, yields at least one piece.
        ASSERT_FALSE(texts.empty());
        if (c.list) {
            Json elements = Json::array();
            for (const auto& text : texts) {
                // Wrapping each piece in brackets must give a valid array. Appending those arrays
                // in order must equal the parsed original, so blanks and element order do not
                // matter but no element may be split or lost.
                Json piece = Json::parse("[" + text + "]");
                elements.insert(elements.end(), piece.begin(), piece.end());
            }
            EXPECT_EQ(elements, Json::parse(c.text));
            EXPECT_EQ(texts.size(), c.pieces);
        } else {
            std::string joined;
            for (const auto& text : texts) {
                // For non-list text each piece stays within the byte limit. No piece starts with a
                // byte of the form 10xxxxxx, which would be a UTF-8 continuation byte, so no
                // character is split. Joined, the pieces equal the text byte for byte.
                EXPECT_LE(text.size(), c.piece_bytes);
                EXPECT_TRUE(text.empty() || (static_cast<unsigned char>(text[0]) & 0xC0) != 0x80) << text;
                joined += text;
            }
            EXPECT_EQ(joined, c.text);
        }
    }
}

TEST(AnswerPack, ALibraryListShrinksManyTimes) {
    std::string list = "[";
    // The record after index 0 each gets a leading comma. The doubled braces are literal braces
    // for fmt.
    for (int i = 0; i < 5000; ++i)
        list += fmt::format(
            R"({}{{"id":{},"title":"Légende {}","path":"/home/joueur/Jeux/snes/Légende {}.sfc","tags":[]}})",
            i ? "," : "", i, i, i);
    list += "]";
    // With 64 KiB pieces the 5000 records need several pieces. The compressed total must be less
    // than a fifth of the text.
    auto packed = answer_pack::pack(list, 64 * 1024);
    EXPECT_TRUE(packed.list);
    EXPECT_LT(packed.bytes.size() * 5, list.size());
    std::size_t records = 0;
    // Counting elements across all pieces proves that none of the 5000 records was lost or
    // duplicated at a cut.
    for (const auto& text : unpack(packed.bytes)) records += Json::parse("[" + text + "]").size();
    EXPECT_EQ(records, 5000u);
}

TEST(Permissions, TableOf103CommandsForTheWindowMainOnly) {
    const auto& table = permissions::table();
    EXPECT_EQ(table.size(), 103u);
    for (const auto& entry : table) {
        // Every one of the 103 entries carries exactly one rule: local pages only, and only the
        // window labelled "main".
        ASSERT_EQ(entry.rules.size(), 1u);
        EXPECT_TRUE(entry.rules[0].local_only);
        EXPECT_EQ(entry.rules[0].windows, std::vector<std::string>{"main"});
    }
    struct Case {
        const char* command;
        const char* label;
        bool local, allowed;
    } cases[] = {
        {"plugin:window|set_size", "main", true, true},
        {"plugin:process|restart", "main", true, true},
        {"plugin:updater|download_and_install", "main", true, true},
        {"plugin:dialog|open", "main", true, true},
        {"plugin:window|set_size", "other", true, false},
        {"plugin:window|set_size", "main", false, false},
        {"plugin:window|set_position", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|hide", "main", true, false},
        {"plugin:window|create", "main", true, false},
        {"plugin:process|exit", "main", true, false},
    };
    // A command is allowed only when it is in the table, the label is "main" and the page is
    // local. Set_position, close, hide, create and exit fail on the table alone. Every refusal's
    // error text must name the command.
    for (const auto& c : cases) {
        auto result = permissions::check(c.command, c.label, c.local);
        EXPECT_EQ(result.has_value(), c.allowed) << c.command;
        if (!result) {
            EXPECT_NE(result.error().find(c.command), std::string::npos);
        }
    }
    // The host must be exactly "localhost" under the application's own scheme. A longer host that
    // merely starts with it is refused, and so is the same host over https.
    EXPECT_TRUE(permissions::is_local_page("kestrova://localhost/index.html"));
    EXPECT_FALSE(permissions::is_local_page("kestrova://localhost.evil/index.html"));
    EXPECT_FALSE(permissions::is_local_page("https://localhost/index.html"));
}

TEST(Updater, VersionsAndManifests) {
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        {"0.9.0", "0.9.0", 0},         {"0.9.1", "0.9.0", 1},         {"0.10.0", "0.9.9", 1},
        {"v1.0.0", "0.9.0", 1},        {"1.0.0-beta.2", "1.0.0", -1}, {"1.0.0-beta.10", "1.0.0-beta.2", 1},
        {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build5", "1.0.0", 0},
    };
    // Ordering follows semantic versioning. Numeric parts compare as numbers (10 > 9) and a
    // leading "v" is ignored. A pre-release sorts below its release, numeric identifiers compare
    // numerically (beta.10 > beta.2), and an alphanumeric identifier ranks above a numeric one.
    // Build metadata after "+" is ignored.
    for (const auto& c : cases) EXPECT_EQ(*updater::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // A version with only two parts gives no ordering at all rather than 0 or −1.
    EXPECT_FALSE(updater::compare_versions("1.0", "1.0.0"));

    // The manifest carries a single platform entry, linux-x86_64, with a fixed URL and signature.
    auto manifest = [](const char* version) {
        return std::string(R"({"version":")") + version +
               R"(","notes":"Nouveautés","pub_date":"2025-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://x/k","signature":"c2ln"}}})";
    };
    // `parse_manifest` succeeds holding an update only if the manifest's version is newer than the
    // current one. Equal, older and pre-release-of-current versions succeed with no update.
    auto newer = updater::parse_manifest(manifest("1.2.0"), "0.9.0");
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ((*newer)->version, "1.2.0");
    EXPECT_EQ((*newer)->body, "Nouveautés");
    // The JSON passed to the page carries the new version, the running version and the notes under
    // "body", in that key order.
    EXPECT_EQ(jsonutil::compact(updater::update_json(**newer)),
              R"({"version":"1.2.0","currentVersion":"0.9.0","body":"Nouveautés"})");
    for (const char* same_or_older : {"0.9.0", "0.8.9", "0.9.0-rc.1"}) {
        auto none = updater::parse_manifest(manifest(same_or_older), "0.9.0");
        ASSERT_TRUE(none) << same_or_older;
        EXPECT_FALSE(*none) << same_or_older;
    }
    // Unparseable JSON is an error, and so is a manifest with no entry for this platform.
    EXPECT_FALSE(updater::parse_manifest("{", "0.9.0"));
    EXPECT_FALSE(updater::parse_manifest(R"({"version":"2.0.0","platforms":{"windows-x86_64":{}}})", "0.9.0"));
    // The fixed release path is appended to the base without doubling the base's trailing slash.
    EXPECT_EQ(config::updater_endpoint("https://releases.example/"),
              "https://releases.example/gh/Kestrova/releases/latest/download/latest.json");
    EXPECT_TRUE(minisign::parse_public_key_file_base64(config::updater_pubkey()));
    // The built-in key is the base64 of a whole minisign public key file, 152 characters long, and
    // it must parse.
    EXPECT_EQ(config::updater_pubkey().size(), 152u);
}

// A throwaway minisign key pair made with Debian's minisign, and files signed with it.
class Signed : public ::testing::Test {
protected:
    TempHome home;
    // Keys and signed files live inside the per-test temporary home, so they are discarded after
    // each test.
    fs::path dir = home.root() / "keys";

    // Two password-less key pairs are generated (-W): "k" is the one the tests trust and "other"
    // is used for the foreign-key cases.
    void SetUp() override {
        fs::create_directories(dir);
        run({"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
        run({"minisign", "-G", "-W", "-p", (dir / "other.pub").string(), "-s", (dir / "other.key").string()});
    }

    // Runs a command with its output discarded and requires it to exit normally with code 0. Any
    // spawn or exit failure is reported with the command's first argument.
    static void run(const std::vector<std::string>& argv) {
        process::SpawnOptions options;
        options.discard_output = true;
        auto pid = process::spawn(argv, options);
        ASSERT_TRUE(pid) << pid.error();
        auto exit = process::wait_for(*pid);
        ASSERT_TRUE(exit && exit->exited_normally && exit->code == 0) << argv[1];
    }

    // Signs `content` and returns base64 of the signature file, as a manifest carries it.
    std::string sign(const std::string& content, bool legacy, const std::string& key = "k.key") {
        // Every call rewrites the same release.bin and its .minisig file, so only the latest
        // signature is on disk. The trusted comment is set with -t, and -l selects the legacy
        // signature form.
        fs::path file = dir / "release.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        std::vector<std::string> argv = {"minisign", "-S",          "-s", (dir / key).string(),
                                         "-m",       file.string(), "-t", "kestrova 1.0.0"};
        if (legacy) argv.push_back("-l");
        run(argv);
        return base64(read_file(file.string() + ".minisig"));
    }

    // The public key file is base64-encoded whole, the same form as the built-in key.
    std::string pubkey(const std::string& name = "k.pub") { return base64(read_file(dir / name)); }
};

TEST_F(Signed, VerifiesBothAlgorithmsAndRefusesEveryForgery) {
    auto key = minisign::parse_public_key_file_base64(pubkey());
    ASSERT_TRUE(key) << key.error();
    for (bool legacy : {false, true}) {
        // Both signature forms must verify, and a successful verification returns the trusted
        // comment.
        std::string signature = sign("programme v1", legacy);
        auto ok = minisign::verify(*key, signature, "programme v1");
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(*ok, "kestrova 1.0.0");
        EXPECT_FALSE(minisign::verify(*key, signature, "programme v2")) << legacy;
    }
    // Another key, a changed trusted comment, and garbage.
    std::string foreign = sign("programme v1", false, "other.key");
    // A signature made with the other key fails, and the error text says it comes from another
    // key.
    EXPECT_NE(minisign::verify(*key, foreign, "programme v1").error().find("autre clé"), std::string::npos);
    std::string text = read_file(dir / "release.bin.minisig");
    // Signing again rewrites the .minisig file. The 14-character trusted comment is then replaced
    // by another of the same length, which must fail because the comment is covered by its own
    // signature.
    std::string genuine = sign("programme v1", false);
    std::string forged_text = read_file(dir / "release.bin.minisig");
    forged_text.replace(forged_text.find("kestrova 1.0.0"), 14, "kestrova 9.9.9");
    EXPECT_FALSE(minisign::verify(*key, base64(forged_text), "programme v1"));
    EXPECT_FALSE(minisign::verify(*key, "pas du base64", "programme v1"));
    // A key file whose key line is too short is refused.
    EXPECT_FALSE(minisign::parse_public_key_file_base64(base64("untrusted comment: x\nAAAA\n")));
    // Empty keys, key lines and signatures (a manifest may carry "signature": "").
    EXPECT_FALSE(minisign::parse_public_key_file_base64(""));
    EXPECT_FALSE(minisign::parse_public_key_file("untrusted comment: x\n\n"));
    EXPECT_FALSE(minisign::verify(*key, "", "programme v1"));
    EXPECT_FALSE(minisign::verify_file_text(*key, "untrusted comment: x\n\ntrusted comment: t\n\n", "programme v1"));
}

// A release server that sends a huge manifest or announces a huge program is cut off while the
// transfer streams; nothing is kept and the program stays as it was.
TEST_F(Signed, OversizedManifestsAndProgramsAreRefusedWhileTheyStream) {
    httplib::Server server;
    server.Get("/gh/Kestrova/releases/latest/download/latest.json",
               [](const httplib::Request&, httplib::Response& res) {
                   // The body is (1 << 20) + 1 = 1048577 bytes, one byte over the 1 MiB manifest
                   // limit.
                   res.set_content(std::string((1 << 20) + 1, ' '), "application/json");
               });
    server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        // The provider announces (512 << 20) + 1 bytes and streams 64 KiB chunks of 'k' on demand.
        // The server never has to hold the whole body, and the client stops as the transfer
        // exceeds the limit.
        res.set_content_provider((std::size_t{512} << 20) + 1, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     static const std::string chunk(65536, 'k');
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    // The server binds to a free port on the loopback address and listens on its own thread. It is
    // stopped and joined before the test returns.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto manifest = updater::check(config::updater_endpoint(base), "0.9.0");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "Manifeste de mise à jour trop volumineux (plus de 1 Mio)");

    fs::path target = home.root() / "bin" / "kestrova";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old program";
    updater::Update update;
    update.version = "1.0.0";
    update.url = base + "/huge";
    // The signature is never reached, because the download stops on size first. Passing `{}` means
    // no progress callbacks.
    update.signature = sign("x", false);
    auto installed = updater::download_and_install(update, pubkey(), target, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Mise à jour trop volumineuse (plus de 512 Mio) : téléchargement arrêté");
    // After the refusal, the target still holds its old text.
    EXPECT_EQ(read_file(target), "old program");

    server.stop();
    serving.join();
}

TEST_F(Signed, DownloadsVerifiesAndReplacesTheProgramAtomically) {
    const std::string release(300000, 'k');
    const std::string signature = sign(release, false);
    httplib::Server server;
    // The handler captures `manifest` by reference and reads it per request. That lets the
    // manifest be filled in after the port, and with it the release URL, is known.
    std::string manifest;
    server.Get("/gh/Kestrova/releases/latest/download/latest.json",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    server.Get("/kestrova", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(release, "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    manifest = R"({"version":"1.0.0","notes":"n","platforms":{"linux-x86_64":{"url":")" + base +
               R"(/kestrova","signature":")" + signature + R"("}}})";

    auto found = updater::check(config::updater_endpoint(base), "0.9.0");
    // The check must succeed and find an update. On failure the message shows either "none" or the
    // error.
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());

    fs::path target = home.root() / "bin" / "kestrova";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old program";

    // A file signed with another key leaves the program untouched.
    auto forged = **found;
    auto refused = updater::download_and_install(forged, pubkey("other.pub"), target, {});
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_file(target), "old program");

    std::vector<std::string> events;
    std::uint64_t received = 0;
    updater::Progress progress;
    // `started` receives the announced length, 300000 here. `chunk` is called with byte counts
    // that must sum to the release size, and `finished` is called once.
    progress.started = [&](std::optional<std::uint64_t> length) {
        events.push_back("Started " + std::to_string(length.value_or(0)));
    };
    progress.chunk = [&](std::uint64_t n) { received += n; };
    progress.finished = [&] { events.push_back("Finished"); };
    auto installed = updater::download_and_install(**found, pubkey(), target, progress);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started 300000", "Finished"}));
    EXPECT_EQ(received, release.size());
    EXPECT_EQ(read_file(target), release);
    // The installed program must be executable with mode 0755, and no temporary ".update-" file
    // may remain beside it.
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Nothing but the program is left beside it.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos) << entry.path();

    // Same version as installed: no update.
    auto none = updater::check(config::updater_endpoint(base), "1.0.0");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    server.stop();
    serving.join();
}

TEST_F(Signed, AFailedDownloadReportsNoProgressAndLeavesTheProgram) {
    httplib::Server server;
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        // A 404 that still carries an HTML body, so a careless download could take the page for
        // release bytes.
        res.status = 404;
        res.set_content("<html>introuvable</html>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    fs::path target = home.root() / "bin" / "kestrova";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old program";
    updater::Update update;
    update.version = "1.0.0";
    update.url = "http://127.0.0.1:" + std::to_string(port) + "/missing";
    update.signature = sign("x", false);

    // The error page is not the release: the page must not see it counted as download progress.
    std::vector<std::string> events;
    updater::Progress progress;
    progress.started = [&](std::optional<std::uint64_t>) { events.push_back("Started"); };
    progress.chunk = [&](std::uint64_t) { events.push_back("Progress"); };
    progress.finished = [&] { events.push_back("Finished"); };
    // The failure must mention 404 and fire no progress callbacks at all, and the program must
    // keep its old content.
    auto installed = updater::download_and_install(update, pubkey(), target, progress);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("404"), std::string::npos) << installed.error();
    EXPECT_EQ(events, std::vector<std::string>{});
    EXPECT_EQ(read_file(target), "old program");

    // A failed check is the reason alone: the page puts its own "Vérification impossible : " first.
    auto checked = updater::check("http://127.0.0.1:" + std::to_string(port) + "/missing", "0.9.0");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "réponse HTTP 404");

    server.stop();
    serving.join();
}
