// Installing emulators from a local release server through the commands.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "app_data.h"
#include "command_process.h"
#include "engines/github_release.h"
#include "engines/types.h"
#include "folder_snapshot.h"
#include "library.h"
#include "net.h"
#include "release_server.h"
#include "runs.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"
#include "util/file_lock.h"
#include "util/process.h"
#include "util/test_points.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntry;
using fixtures::ZipMethod;

class EngineInstall : public ::testing::Test {
protected:
    TempHome home;
    ReleaseServer releases;
    TestApp app;
    fs::path settings_file = home.data_dir() / "settings.json";
    fs::path engines = home.data_dir() / "engines";

    EngineInstall() { app.endpoints().set("github", releases.url()); }

    Json stored() {
        if (!fs::exists(settings_file)) return Json::object();
        return Json::parse(read_file(settings_file));
    }
    void store(const Json& settings) { home.write(settings_file, settings.dump(2)); }
    std::string log() { return read_file(home.data_dir() / "kestrova.log"); }
    static fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }
    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }

    // A DuckStation-like release: the executable in a sub-folder, one entry compressed with zstd.
    std::string duckstation_zip(const std::string& version = "1") {
        return fixtures::zip_bytes(
            {fixtures::zip_folder("DuckStation/"),
             {"DuckStation/duckstation-qt", "ELF duckstation " + version, ZipMethod::Zstd, 0100644},
             {"DuckStation/resources/fonts.dat", std::string(10'000, 'f'), ZipMethod::Deflate},
             {"DuckStation/README.txt", "read me", ZipMethod::Stored}});
    }
};

TEST_F(EngineInstall, InstallsAZipReleaseAndStoresThePath) {
    releases.publish("stenzek/duckstation", "v0.1-7000",
                     {{"duckstation-windows-x64.zip", "nope"},
                      {"duckstation-linux-x64.zip", duckstation_zip()},
                      {"duckstation-linux-x64.zip.sha256", "nope"}});
    ASSERT_EQ(app.call("install_engine", {{"system", "ps1"}}), Json(nullptr));

    fs::path executable = engines / "ps1" / "DuckStation" / "duckstation-qt";
    EXPECT_EQ(stored()["engine_paths"], Json({{"ps1", executable.string()}}));
    EXPECT_EQ(read_file(executable), "ELF duckstation 1");
    EXPECT_EQ(mode(executable), static_cast<fs::perms>(0755));
    EXPECT_EQ(read_file(engines / "ps1" / "kestrova-version.txt"), "v0.1-7000");
    EXPECT_EQ(releases.user_agents(), std::vector<std::string>(3, "Kestrova")) << "query, redirect, file";
    EXPECT_NE(log().find("[INFO] Installation de l'émulateur ps1"), std::string::npos);

    // Installed: a second call touches nothing, not even the log.
    auto log_before = log();
    ASSERT_EQ(app.call("install_engine", {{"system", "ps1"}}), Json(nullptr));
    EXPECT_EQ(releases.release_queries(), 1);
    EXPECT_EQ(log(), log_before);
    EXPECT_EQ(app.call("engine_status", {{"system", "ps1"}}), Json(true));
}

TEST_F(EngineInstall, AppImageKeepsItsPublishedNameAndBecomesRunnable) {
    std::string image =
        "\x7f"
        "ELF appimage";
    releases.publish("hrydgard/ppsspp", "v1.18",
                     {{"PPSSPP-v1.18-anylinux-x86_64.AppImage", image, ReleaseServer::sha256_digest(image)},
                      {"ppsspp-linux-x64.zip", "zip"}});
    ASSERT_EQ(app.call("install_engine", {{"system", "psp"}}), Json(nullptr));
    fs::path executable = engines / "psp" / "PPSSPP-v1.18-anylinux-x86_64.AppImage";
    EXPECT_EQ(read_file(executable), image);
    EXPECT_EQ(mode(executable), static_cast<fs::perms>(0755));
    EXPECT_EQ(stored()["engine_paths"]["psp"], executable.string());
    for (const auto& entry : fs::directory_iterator(engines / "psp"))
        EXPECT_TRUE(entry.path() == executable || entry.path().filename() == "kestrova-version.txt" ||
                    entry.path().filename() == "kestrova-releases.json")
            << entry.path();
}

TEST_F(EngineInstall, SharingSystemsGetThePathUnlessTheyHaveOne) {
    auto mgba = fixtures::zip_bytes({{"mGBA/mgba-qt", "ELF mgba", ZipMethod::Deflate, 0100755}});
    releases.publish("mgba-emu/mgba", "0.10.5", {{"mGBA-0.10.5-linux-x86_64.zip", mgba}});
    std::string executable = (engines / "gba" / "mGBA" / "mgba-qt").string();

    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"], Json({{"gb", executable}, {"gba", executable}}));

    store({{"engine_paths", {{"gb", "/gone/mgba"}}}});
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"], Json({{"gb", "/gone/mgba"}, {"gba", executable}}));
}

TEST_F(EngineInstall, DsReleaseIsCheckedAgainstItsDigest) {
    auto melonds = fixtures::zip_bytes({{"melonDS", "ELF melonDS", ZipMethod::Zstd, 0100644}, {"README", "x"}});
    struct Case {
        std::optional<std::string> digest;
        std::optional<std::string> error;
    } cases[] = {
        {std::nullopt, "Empreinte SHA-256 de melonDS indisponible : installation refusée"},
        {"md5:0123", "Empreinte SHA-256 de melonDS indisponible : installation refusée"},
        {ReleaseServer::sha256_digest("something else"),
         "Empreinte SHA-256 de melonDS invalide : installation refusée"},
        {ReleaseServer::sha256_digest(melonds), std::nullopt},
    };
    for (const auto& c : cases) {
        releases.publish("melonDS-emu/melonDS", "1.0",
                         {{"melonDS-1.0-appimage-x86_64.zip", "other"},
                          {"melonDS-1.0-ubuntu-x86_64.zip", melonds, c.digest}});
        auto answer = app.call("install_engine", {{"system", "ds"}});
        if (c.error) {
            EXPECT_EQ(answer, tl::unexpected(*c.error));
            EXPECT_FALSE(fs::exists(engines / "ds" / "melonDS")) << "nothing unpacked before the check";
            EXPECT_TRUE(stored()["melonds_path"].is_null());
            EXPECT_NE(log().find("[ERROR] " + *c.error), std::string::npos);
        } else {
            ASSERT_EQ(answer, Json(nullptr));
            EXPECT_EQ(stored()["melonds_path"], (engines / "ds" / "melonDS").string());
            EXPECT_EQ(mode(engines / "ds" / "melonDS"), static_cast<fs::perms>(0755));
        }
    }
}

TEST_F(EngineInstall, GenericDigestIsVerifiedWhenPublished) {
    releases.publish("stenzek/duckstation", "v2",
                     {{"duckstation-linux-x64.zip", duckstation_zip(), ReleaseServer::sha256_digest("tampered")}});
    EXPECT_EQ(app.call("install_engine", {{"system", "ps1"}}),
              tl::unexpected(std::string("Empreinte SHA-256 de DuckStation invalide : installation refusée")));
    EXPECT_FALSE(fs::exists(engines / "ps1" / "DuckStation"));
}

TEST_F(EngineInstall, BadReleasesFailClearlyAndLeaveNothingInstalled) {
    const std::string repo = "stenzek/duckstation";
    auto hostile = fixtures::zip_bytes({{"duckstation-qt", "ELF"}, {"../../../escaped", "x"}});
    auto over_the_folder = fixtures::zip_bytes({{"duckstation-qt", "ELF"}, fixtures::zip_link(".", "../ds")});
    const std::string zeros(100u << 20, '\0');
    auto bomb = fixtures::zip_bytes({{"DuckStation/duckstation-qt", zeros, ZipMethod::Zstd}});
    auto lying_bomb = fixtures::zip_bytes(
        {{"DuckStation/duckstation-qt", "ELF"}, {"DuckStation/data.bin", zeros, ZipMethod::Zstd, 0100644, 10}});
    // 5 KB of folders, each of a name the system takes: written folder by folder, such a file
    // could never be carried over by a later update.
    std::string deep_name;
    while (deep_name.size() < 5000) deep_name += std::string(200, 'd') + "/";
    auto deep = fixtures::zip_bytes({{"DuckStation/duckstation-qt", "ELF"}, {deep_name + "data.bin", "x"}});
    const std::string oversized_release =
        R"({"tag_name":"v1","assets":[],"body":")" + std::string(5u << 20, 'x') + "\"}";
    // A release of one file, named and placed as given.
    auto one_asset = [&](const std::string& name, const std::string& url) {
        Json asset = {{"name", name}, {"browser_download_url", url}};
        releases.answer_release(repo, 200, Json{{"tag_name", "v1"}, {"assets", {asset}}}.dump());
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error_start;
    } cases[] = {
        {"no suitable file",
         [&] {
             releases.publish(repo, "v1",
                              {{"duckstation-windows-x64.zip", "x"}, {"duckstation-linux-x64.tar.gz", "x"}});
         },
         "Aucun fichier d'installation automatique (zip/AppImage) pour DuckStation sur linux : télécharge-le depuis "
         "https://github.com/stenzek/duckstation/releases"},
        {"release query refused", [&] { releases.answer_release(repo, 500, "oops"); },
         "GitHub a refusé la requête : HTTP status server error (500 Internal Server Error)"},
        {"HTML instead of a release", [&] { releases.answer_release(repo, 200, "<html>rate limited</html>"); },
         "[json.exception.parse_error"},
        {"release without assets key", [&] { releases.answer_release(repo, 200, R"({"tag_name":"v1"})"); },
         "champ assets absent"},
        {"release reply of 5 MiB", [&] { releases.answer_release(repo, 200, oversized_release); },
         net::reply_too_large()},
        {"missing file", [&] { one_asset("d-linux.zip", releases.url() + "/download/none"); },
         "Téléchargement refusé : HTTP status client error (404 Not Found)"},
        {"unreachable file", [&] { one_asset("d-linux.zip", "http://127.0.0.1:9/x"); }, "Téléchargement impossible : "},
        {"no executable inside",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", fixtures::zip_bytes({{"bin/other", "x"}})}});
         },
         "Archive extraite mais exécutable de DuckStation introuvable — la structure de la release a peut-être changé"},
        {"truncated zip",
         [&] {
             auto zip = duckstation_zip();
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", zip.substr(0, zip.size() - 10)}});
         },
         "Archive illisible : "},
        {"AppImage named with a folder",
         [&] {
             releases.publish(repo, "v1", {{"x", "ELF"}});
             one_asset("../../../evil-x86_64.AppImage", releases.url() + "/download/stenzek/duckstation/v1/x");
         },
         "Nom de fichier refusé dans la release : « ../../../evil-x86_64.AppImage »"},
        {"hostile zip",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", hostile}});
         },
         "Archive refusée : l'entrée « ../../../escaped » sort du dossier de l'émulateur"},
        {"entry that names the folder itself",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", over_the_folder}});
         },
         "Archive refusée : l'entrée « . » ne nomme aucun fichier"},
        {"a path longer than the system takes",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", deep}});
         },
         "Archive refusée : le chemin de l'entrée « " + std::string(60, 'd') + "… » est trop long pour le système"},
        {"100 MiB from a few kB",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", bomb}});
         },
         "Archive refusée : son contenu dépasserait 64 Mio"},
        {"the same under a header that states 10 bytes",
         [&] {
             releases.publish(repo, "v1", {{"duckstation-linux-x64.zip", lying_bomb}});
         },
         "Extraction impossible : Too much data"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto answer = app.call("install_engine", {{"system", "ps1"}});
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << c.what << ": " << answer.error();
        EXPECT_FALSE(fs::exists(settings_file)) << c.what;
        EXPECT_FALSE(fs::exists(engines / "ps1" / "kestrova-version.txt")) << c.what;
        EXPECT_FALSE(fs::exists(home.root() / "data" / "escaped")) << c.what;
        EXPECT_FALSE(fs::exists(home.root() / "data" / "evil-x86_64.AppImage")) << c.what;
        EXPECT_EQ(names_in(engines), std::set<std::string>{".ps1.kestrova-lock"})
            << c.what << ": a failed install takes away what it wrote, its folder included";
    }
    EXPECT_EQ(app.call("install_engine", {{"system", "nope"}}), tl::unexpected(std::string("Système inconnu")));
    EXPECT_EQ(app.call("install_engine", {{"system", "gamecube_wii"}}),
              tl::unexpected(
                  std::string("Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres")));
    EXPECT_EQ(app.call("install_engine", {{"system", "genesis"}}),
              tl::unexpected(std::string("BlastEm n'a pas d'installation automatique : télécharge-le depuis "
                                         "https://www.retrodev.com/blastem/ puis configure son chemin")));
}

TEST_F(EngineInstall, AFailedUpdateKeepsTheOlderVersionMarker) {
    releases.publish("stenzek/duckstation", "v1", {{"duckstation-linux-x64.zip", duckstation_zip("1")}});
    ASSERT_EQ(app.call("install_engine", {{"system", "ps1"}}), Json(nullptr));
    home.write(engines / "ps1" / "user-settings.ini", "mine");

    // Stops halfway: the new program is written, then an entry is refused.
    auto broken = fixtures::zip_bytes({{"DuckStation/duckstation-qt", "ELF duckstation 2"}, {"../escaped", "x"}});
    releases.publish("stenzek/duckstation", "v2", {{"duckstation-linux-x64.zip", broken}});
    EXPECT_FALSE(app.call("update_engine", {{"system", "ps1"}}));
    EXPECT_EQ(read_file(engines / "ps1" / "kestrova-version.txt"), "v1");

    releases.publish("stenzek/duckstation", "v3", {{"duckstation-linux-x64.zip", duckstation_zip("3")}});
    ASSERT_EQ(app.call("update_engine", {{"system", "ps1"}}), Json(nullptr));
    EXPECT_EQ(read_file(engines / "ps1" / "kestrova-version.txt"), "v3");
    EXPECT_EQ(read_file(engines / "ps1" / "DuckStation" / "duckstation-qt"), "ELF duckstation 3");
    EXPECT_EQ(read_file(engines / "ps1" / "user-settings.ini"), "mine");
    EXPECT_NE(log().find("[INFO] DuckStation mis à jour"), std::string::npos);
}

// The installed emulator is a script, so "still runs" is checked by running the stored path.
std::string run(const std::string& program) {
    std::string output;
    if (FILE* pipe = ::popen(("'" + program + "' 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// Flips one byte of `marker`'s stored copy inside the archive, so its checksum no longer matches.
std::string damaged(std::string zip, const std::string& marker) {
    auto at = zip.find(marker);
    EXPECT_NE(at, std::string::npos);
    zip[at] ^= 0x20;
    return zip;
}

TEST_F(EngineInstall, ARefusedOrFailedUpdateLeavesTheEngineFolderByteForByte) {
    const std::string repo = "mgba-emu/mgba", asset = "mGBA-linux-x86_64.zip";
    auto script = [](const std::string& version) { return "#!/bin/sh\necho mgba " + version + "\n"; };
    releases.publish(repo, "v1",
                     {{asset, fixtures::zip_bytes({{"lib/libmgba.so", "lib 1"},
                                                   {"mgba-qt", script("1"), ZipMethod::Deflate, 0100755}})}});
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    home.write(engines / "gba" / "portable.ini", "edited by the user");
    const std::string executable = stored()["engine_paths"]["gba"];
    ASSERT_EQ(run(executable), "mgba 1\n");
    const auto before = fixtures::snapshot(engines / "gba");

    struct Case {
        const char* what;
        std::string zip;
        std::string error_start;
    } cases[] = {
        {"a refused name after the program",
         fixtures::zip_bytes({{"lib/libmgba.so", "lib 2"}, {"mgba-qt", script("2")}, {"../outside.txt", "x"}}),
         "Archive refusée : l'entrée « ../outside.txt » sort du dossier de l'émulateur"},
        {"a damaged program",
         damaged(fixtures::zip_bytes(
                     {{"lib/libmgba.so", "lib 2"}, {"mgba-qt", script("2 DAMAGED"), ZipMethod::Stored}}),
                 "DAMAGED"),
         "Archive illisible : "},
        {"a damaged file of the user's name",
         damaged(fixtures::zip_bytes({{"mgba-qt", script("2")}, {"portable.ini", "SHIPPED", ZipMethod::Stored}}),
                 "SHIPPED"),
         "Archive illisible : "},
        {"a file, then a folder of its name",
         fixtures::zip_bytes({{"mgba-qt", script("2")}, fixtures::zip_folder("mgba-qt/")}),
         "Archive refusée : l'entrée « mgba-qt/ » reprend le nom d'une entrée précédente"},
        {"no program", fixtures::zip_bytes({{"lib/libmgba.so", "lib 2"}}),
         "Archive extraite mais exécutable de mGBA introuvable"},
        {"a folder where the version marker goes",
         fixtures::zip_bytes({{"mgba-qt", script("2")}, {"kestrova-version.txt/notes", "x"}}), "Is a directory"},
        // The Zip64 end record names a directory listing one.txt, the 32-bit one another listing
        // x.txt, and its locator counts no disk: libarchive would read the data by the second.
        {"two central directories",
         fixtures::zip_bytes({{"mGBA-1.0.0/one.txt", "AAAAA", ZipMethod::Stored},
                              {"mGBA-1.0.0/x.txt", "BBBBB", ZipMethod::Stored},
                              {"mGBA-1.0.0/mgba-qt", script("2"), ZipMethod::Stored, 0100755}},
                             fixtures::ZipEnd{.directories = {{0, 2}, {1, 2}},
                                              .zip64_names = 0,
                                              .locator_disks = 0,
                                              .size_counts_zip64_end = true}),
         "Archive illisible : ses fins de répertoire central Zip64 et 32 bits ne désignent pas le même répertoire"},
    };
    for (const auto& c : cases) {
        releases.publish(repo, "v2", {{asset, c.zip}});
        auto answer = app.call("update_engine", {{"system", "gba"}});
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << c.what << ": " << answer.error();
        EXPECT_EQ(fixtures::differences(before, fixtures::snapshot(engines / "gba")), "") << c.what;
        EXPECT_EQ(stored()["engine_paths"]["gba"], executable) << c.what;
        EXPECT_EQ(run(executable), "mgba 1\n") << c.what;
        EXPECT_EQ(app.call("engine_status", {{"system", "gba"}}), Json(true)) << c.what;
        EXPECT_EQ(app.call("check_engine_update", {{"system", "gba"}}),
                  Json({{"installed", "v1"}, {"latest", "v2"}, {"update_available", true}}))
            << c.what;
        EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"}))
            << c.what << ": nothing but the lock left beside the engine folder";
        EXPECT_FALSE(fs::exists(engines / "outside.txt")) << c.what;
    }

    // A whole release takes the place, and the user's file comes along.
    releases.publish(repo, "v3",
                     {{asset, fixtures::zip_bytes(
                                  {{"lib/libmgba.so", "lib 3"}, {"mgba-qt", script("3"), ZipMethod::Zstd, 0100755}})}});
    ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"]["gba"], executable);
    EXPECT_EQ(run(executable), "mgba 3\n");
    EXPECT_EQ(read_file(engines / "gba" / "lib" / "libmgba.so"), "lib 3");
    EXPECT_EQ(read_file(engines / "gba" / "portable.ini"), "edited by the user");
    EXPECT_EQ(read_file(engines / "gba" / "kestrova-version.txt"), "v3");
}

TEST_F(EngineInstall, TwoInstallationsOfOneSystemAreQueued) {
    releases.publish("stenzek/duckstation", "v1", {{"duckstation-linux-x64.zip", duckstation_zip()}});
    auto first = std::async(std::launch::async, [&] { return app.call("install_engine", {{"system", "ps1"}}); });
    auto second = std::async(std::launch::async, [&] { return app.call("install_engine", {{"system", "ps1"}}); });
    EXPECT_EQ(first.get(), Json(nullptr));
    EXPECT_EQ(second.get(), Json(nullptr));
    EXPECT_EQ(releases.downloads(), 1) << "the second found the first one's emulator installed";
}

// kestrova-cmd running `command` against the release server on a disk with only `free_bytes`
// left; what it printed, or "failed: " and its error.
std::string on_a_full_disk(const std::string& releases_url, long long free_bytes, const std::string& command) {
    return CommandProcess("LD_PRELOAD=" KESTROVA_FULL_DISK " KESTROVA_TEST_FREE_BYTES=" + std::to_string(free_bytes) +
                          " " KESTROVA_CMD " --endpoint github=" + releases_url + " " + command)
        .finish();
}

// The disk fills up at each point of an install or an update in turn: the release's files, its
// version marker, the settings. Each run either answers success with every byte in place, or
// answers an error and leaves everything as it was, so that the configured path still runs the
// version the marker names. A program that moves with each version shows a settings write that
// failed after the new release took the old one's place: the old path would still run 1.
TEST_F(EngineInstall, AFillingDiskFailsAnInstallOrUpdateWithoutChangingAnything) {
    const std::string repo = "mgba-emu/mgba", asset = "mGBA-linux-x86_64.zip";
    std::mt19937 random(7);
    std::string data(8 * 1024, '\0');
    for (char& byte : data) byte = static_cast<char>(random());
    // A long tag, so that some run finds room for the files but not for the marker.
    auto tag = [](const std::string& version) { return version + "-" + std::string(2500, 'r'); };
    auto publish = [&](const std::string& version, const std::string& program) {
        const std::string folder = fs::path(program).parent_path().string();
        releases.publish(repo, tag(version),
                         {{asset, fixtures::zip_bytes(
                                      {{program, "#!/bin/sh\necho mgba " + version + "\n", ZipMethod::Deflate, 0100755},
                                       {folder + "/data.bin", version + data, ZipMethod::Stored}})}});
    };
    struct Case {
        const char* what;
        const char* command;
        std::function<std::string(const std::string& version)> program;
    } cases[] = {
        {"a fresh install", "install_engine", [](const std::string&) { return "mGBA/mgba-qt"; }},
        {"an update of a program that keeps its place", "update_engine",
         [](const std::string&) { return "mGBA/mgba-qt"; }},
        {"an update of a program that moves with the version", "update_engine",
         [](const std::string& version) { return "mGBA-" + version + "/mgba-qt"; }},
    };
    for (const auto& c : cases) {
        fs::remove_all(engines);
        fs::create_directories(engines / "gba");
        // Settings of some size, so that some run finds room for the release but not for them.
        store({{"sdl_mappings", std::string(6 * 1024, 'm')}});
        const bool update = c.command == std::string("update_engine");
        if (update) {
            publish("v1", c.program("v1"));
            ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;
        }
        const auto files_before = fixtures::snapshot(engines / "gba");
        const auto settings_before = read_file(settings_file);
        publish("v2", c.program("v2"));

        for (long long free_bytes = 0;; free_bytes += 2048) {
            ASSERT_LT(free_bytes, 1 << 20) << c.what << ": never succeeded";
            auto answer =
                on_a_full_disk(releases.url(), free_bytes, std::string(c.command) + " '{\"system\":\"gba\"}'");
            const std::string at = std::string(c.what) + ", " + std::to_string(free_bytes) + " bytes free: " + answer;
            if (answer == "null\n") {
                const fs::path program = engines / "gba" / c.program("v2");
                EXPECT_EQ(stored()["engine_paths"]["gba"], program.string()) << at;
                EXPECT_EQ(run(program.string()), "mgba v2\n") << at;
                EXPECT_EQ(read_file(program.parent_path() / "data.bin"), "v2" + data) << at;
                EXPECT_EQ(read_file(engines / "gba" / "kestrova-version.txt"), tag("v2")) << at;
                EXPECT_EQ(stored()["sdl_mappings"], std::string(6 * 1024, 'm')) << at;
                break;
            }
            ASSERT_TRUE(answer.starts_with("failed: ")) << at;
            EXPECT_EQ(fixtures::differences(files_before, fixtures::snapshot(engines / "gba")), "") << at;
            EXPECT_EQ(read_file(settings_file), settings_before) << at;
            EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"})) << at;
            if (update) {
                EXPECT_EQ(run(stored()["engine_paths"]["gba"]), "mgba v1\n") << at;
            }
            if (HasFailure()) break;  // one run's report tells it all
        }
    }
}

// The window and kestrova-cmd (or two kestrova-cmd) update one emulator at once: the second
// starts while the first is unpacking, and each success must leave the whole release in place.
TEST_F(EngineInstall, TwoProcessesUpdatingOneEmulatorEachLeaveTheWholeRelease) {
    const std::string repo = "mgba-emu/mgba", asset = "mGBA-linux-x86_64.zip";
    const fs::path folder = engines / "gba", staging = engines / ".gba.kestrova-staging";
    fixtures::FolderSnapshot files;  // the regular files of the latest release once installed
    auto publish = [&](const std::string& version) {
        std::vector<ZipEntry> entries{{"mgba-qt", "ELF " + version, ZipMethod::Deflate, 0100755}};
        files = {{"mgba-qt", "f 755 ELF " + version}, {"kestrova-version.txt", "f 644 " + version}};
        for (int i = 0; i < 3000; ++i) {
            std::string name = "res/" + std::to_string(i % 30) + "/" + std::to_string(i) + ".dat";
            entries.push_back({name, version + " " + name, ZipMethod::Stored});
            files[name] = "f 644 " + version + " " + name;
        }
        releases.publish(repo, version, {{asset, fixtures::zip_bytes(entries)}});
    };
    publish("v1");
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));

    const std::string update =
        std::string(KESTROVA_CMD) + " --endpoint github=" + releases.url() + " update_engine '{\"system\":\"gba\"}'";
    for (std::string version : {"v2", "v3"}) {
        publish(version);
        CommandProcess first(update);
        // The second starts once the first is unpacking beside the engine folder.
        for (int i = 0; i < 10'000 && !fs::exists(staging) && read_file(folder / "kestrova-version.txt") != version;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CommandProcess second(update);
        EXPECT_EQ(first.finish(), "null\n") << version;
        EXPECT_EQ(second.finish(), "null\n") << version;

        fixtures::FolderSnapshot found;
        for (const auto& [name, entry] : fixtures::snapshot(folder))
            if (entry.starts_with("f ") && name != "kestrova-releases.json") found[name] = entry;
        auto missing = fixtures::differences(files, found);
        EXPECT_TRUE(missing.empty()) << version << ": " << missing.substr(0, 300);
        EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"})) << version;
    }
}

// A release may ship folders without write permission, or even without read permission (the
// reader gives 0111 to a folder whose entry carries no Unix mode). Root writes into them anyway, so
// the installs run as a user without privileges, from a copy of kestrova-cmd that user can reach.
TEST_F(EngineInstall, ReadOnlyFoldersOfAReleaseDoNotBlockLaterUpdates) {
    constexpr uid_t NOBODY = 65534;
    const fs::path program = home.root() / "bin" / "kestrova-cmd";
    fs::create_directories(program.parent_path());
    fs::copy_file(KESTROVA_CMD, program);
    fs::create_directories(engines);
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
        ASSERT_EQ(::lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
    ASSERT_EQ(::chown(home.root().c_str(), NOBODY, NOBODY), 0);
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " + program.string() +
                                  " --endpoint github=" + releases.url() + " ";

    auto publish = [&](int version) {
        std::string library = "lib/libfoo.so." + std::to_string(version);
        releases.publish("mgba-emu/mgba", "v" + std::to_string(version),
                         {{"mGBA-linux-x86_64.zip",
                           fixtures::zip_bytes({{"mgba-qt", "ELF", ZipMethod::Deflate, 0100755},
                                                {"lib/", "", ZipMethod::Stored, 040555},
                                                {library, "library " + std::to_string(version)},
                                                {"share/", "", ZipMethod::Stored, 040111},
                                                {"share/data." + std::to_string(version), "data"}})}});
    };
    publish(1);
    ASSERT_EQ(CommandProcess(as_nobody + "install_engine '{\"system\":\"gba\"}'").finish(), "null\n");
    struct stat owner {};
    ASSERT_EQ(::stat((engines / "gba" / "mgba-qt").c_str(), &owner), 0);
    ASSERT_EQ(owner.st_uid, NOBODY) << "installed without root's permissions";

    for (int version : {2, 3}) {
        publish(version);
        ASSERT_EQ(CommandProcess(as_nobody + "update_engine '{\"system\":\"gba\"}'").finish(), "null\n") << version;
        EXPECT_EQ(read_file(engines / "gba" / "kestrova-version.txt"), "v" + std::to_string(version));
        EXPECT_EQ(read_file(engines / "gba" / "lib" / ("libfoo.so." + std::to_string(version))),
                  "library " + std::to_string(version));
        EXPECT_EQ(read_file(engines / "gba" / "lib" / "libfoo.so.1"), "library 1")
            << "carried into the read-only folder";
        EXPECT_EQ(mode(engines / "gba" / "lib"), static_cast<fs::perms>(0555)) << version;
        EXPECT_EQ(read_file(engines / "gba" / "share" / "data.1"), "data") << "carried out of an unreadable folder";
        EXPECT_EQ(mode(engines / "gba" / "share"), static_cast<fs::perms>(0111)) << version;
        EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"}))
            << version << ": the old folder is gone, read-only parts and all";
    }

    // Releases in read-only folders of their own: each update removes the one before.
    for (int version : {4, 5}) {
        const std::string top = "mGBA-" + std::to_string(version) + "/";
        releases.publish("mgba-emu/mgba", "v" + std::to_string(version),
                         {{"mGBA-linux-x86_64.zip",
                           fixtures::zip_bytes({{top, "", ZipMethod::Stored, 040555},
                                                {top + "mgba-qt", "ELF", ZipMethod::Deflate, 0100755},
                                                {top + "share/", "", ZipMethod::Stored, 040111},
                                                {top + "share/data", "data"}})}});
        ASSERT_EQ(CommandProcess(as_nobody + "update_engine '{\"system\":\"gba\"}'").finish(), "null\n") << version;
        EXPECT_EQ(names_in(engines / "gba"), (std::set<std::string>{"kestrova-releases.json", "kestrova-version.txt",
                                                                    "lib", "share", "mGBA-" + std::to_string(version)}))
            << version << ": the older program is gone, folders that hold none stay";
        EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"})) << version;
    }
}

TEST_F(EngineInstall, InstallAllReportsEverySystemInTableOrder) {
    auto mgba = fixtures::zip_bytes({{"mgba-qt", "ELF mgba", ZipMethod::Deflate, 0100755}});
    releases.publish("mgba-emu/mgba", "0.10.5", {{"mGBA-linux-x86_64.zip", mgba}});
    releases.publish("stenzek/duckstation", "v1", {{"duckstation-linux-x64.zip", duckstation_zip()}});
    // ps2 already works; nes (Mesen) will fail, and snes must try again.
    auto pcsx2 = home.write("bin/pcsx2-qt", "ELF");
    fs::permissions(pcsx2, fs::perms::owner_exec, fs::perm_options::add);
    store({{"engine_paths", {{"ps2", pcsx2.string()}}}});

    auto answer = app.call("install_all_engines");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 29u);
    std::map<std::string, Json> by_system;
    std::size_t i = 0;
    for (auto system : engines::types::System::all()) {
        EXPECT_EQ((*answer)[i]["system"], system.id());
        by_system[std::string(system.id())] = (*answer)[i++];
    }
    auto expect = [&](const char* system, const char* status, const std::string& message) {
        EXPECT_EQ(by_system[system], Json({{"system", system}, {"status", status}, {"message", message}})) << system;
    };
    expect("gamecube_wii", "skipped", "installation manuelle : https://dolphin-emu.org/download/");
    expect("ps1", "ok", "DuckStation");
    expect("ps2", "skipped", "déjà installé");
    expect("gba", "ok", "mGBA");
    expect("gb", "skipped", "déjà installé");
    expect("nes", "error", "GitHub a refusé la requête : HTTP status client error (404 Not Found)");
    expect("snes", "error", "GitHub a refusé la requête : HTTP status client error (404 Not Found)");
    expect("ps5", "skipped", "installation manuelle : https://github.com/InoriRus/Kyty");
    EXPECT_EQ(by_system["ds"]["status"], "error");

    // Events: a start record before each attempt (keys in alphabetical order), then each report.
    std::vector<Json> events;
    for (const auto& [name, payload] : app.events())
        if (name == "install-progress") events.push_back(payload);
    auto starts = std::count_if(events.begin(), events.end(), [](const Json& e) { return e["status"] == "start"; });
    EXPECT_EQ(events.size(), 29u + static_cast<std::size_t>(starts));
    EXPECT_EQ(events[0], Json({{"system", "gamecube_wii"},
                               {"status", "skipped"},
                               {"message", "installation manuelle : https://dolphin-emu.org/download/"}}));
    EXPECT_EQ(events[1].dump(), R"({"message":"melonDS","status":"start","system":"ds"})");
    for (const auto& e : events) {
        if (e["status"] == "start") {
            EXPECT_NE(e["system"], "gb") << "gb was not attempted";
        }
    }

    // Stale path for gb: shared with the gba installed in this run.
    store({{"engine_paths", {{"gb", "/gone/mgba"}}}});
    fs::remove_all(engines);
    answer = app.call("install_all_engines");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[12],
              Json({{"system", "gb"}, {"status", "skipped"}, {"message", "partagé avec un autre système"}}));
}

TEST_F(EngineInstall, UpdateAndCheckNeedAReleaseRepository) {
    EXPECT_EQ(app.call("update_engine", {{"system", "gamecube_wii"}}),
              tl::unexpected(std::string("Mise à jour automatique indisponible pour cet émulateur")));
    EXPECT_EQ(app.call("update_engine", {{"system", "switch"}}),
              tl::unexpected(std::string("Mise à jour automatique indisponible pour cet émulateur")));
    EXPECT_EQ(app.call("check_engine_update", {{"system", "saturn"}}),
              tl::unexpected(std::string("Pas de vérification de mise à jour pour cet émulateur")));
    EXPECT_EQ(app.call("check_engine_update", {{"system", "x"}}), tl::unexpected(std::string("Système inconnu")));
}

TEST_F(EngineInstall, CheckEngineUpdateComparesTheMarkerWithTheLatestTag) {
    releases.publish("melonDS-emu/melonDS", "1.0", {});
    auto check = [&] { return app.call("check_engine_update", {{"system", "ds"}}); };
    EXPECT_EQ(check(), Json({{"installed", nullptr}, {"latest", "1.0"}, {"update_available", false}}));
    EXPECT_EQ(releases.release_queries(), 1);

    home.write(engines / "ds" / "kestrova-version.txt", "1.0\n");
    EXPECT_EQ(check(), Json({{"installed", "1.0"}, {"latest", "1.0"}, {"update_available", false}}));
    home.write(engines / "ds" / "kestrova-version.txt", "0.9.5");
    EXPECT_EQ(check(), Json({{"installed", "0.9.5"}, {"latest", "1.0"}, {"update_available", true}}));

    // Failures are the client's and the reader's own texts, without any prefix.
    struct Case {
        int status;
        std::string body, error;
    } cases[] = {
        {500, "oops", "HTTP status server error (500 Internal Server Error)"},
        {404, "{}", "HTTP status client error (404 Not Found)"},
        {200, R"({"tag_name":"2.0"})", "champ assets absent"},
        {200, R"({"tag_name":"2.0","assets":[],"body":")" + std::string(5u << 20, 'x') + "\"}", net::reply_too_large()},
    };
    for (const auto& c : cases) {
        releases.answer_release("melonDS-emu/melonDS", c.status, c.body);
        EXPECT_EQ(check(), tl::unexpected(c.error)) << c.status;
    }

    app.endpoints().set("github", "http://127.0.0.1:9");
    auto offline = check();
    ASSERT_FALSE(offline);
    EXPECT_NE(offline.error().find("127.0.0.1 port 9"), std::string::npos) << offline.error();
    EXPECT_EQ(offline.error().find("GitHub"), std::string::npos) << offline.error();
}

// Each release unpacks into a folder named after its version. An update moves every system whose
// path lies in the install folder (Game Boy with Game Boy Advance) and the older releases it
// installed leave with it; those that earlier versions of the program installed stay, since what
// they hold is not known, and so do the user's own files and a path the user chose elsewhere.
TEST_F(EngineInstall, AnUpdateMovesEverySystemOfItsFolderAndRemovesTheOlderReleases) {
    struct Case {
        std::string system, repo, program, asset;
        std::vector<Json::json_pointer> moved;  // the stored paths that follow the release
    } cases[] = {
        {"gba",
         "mgba-emu/mgba",
         "bin/mgba-qt",
         "-linux-x86_64.zip",
         {Json::json_pointer("/engine_paths/gba"), Json::json_pointer("/engine_paths/gb")}},
        {"ds", "melonDS-emu/melonDS", "melonDS", "-ubuntu-x86_64.zip", {Json::json_pointer("/melonds_path")}},
    };
    for (const auto& c : cases) {
        const fs::path folder = engines / c.system;
        auto publish = [&](const std::string& version) {
            auto zip = fixtures::zip_bytes(
                {{"emu-" + version + "/" + c.program, "ELF " + version, ZipMethod::Deflate, 0100755},
                 {"emu-" + version + "/share/data.dat", "dat"}});
            releases.publish(c.repo, version, {{"emu-" + version + c.asset, zip, ReleaseServer::sha256_digest(zip)}});
        };
        auto expect_on = [&](const std::string& version) {
            const fs::path executable = folder / ("emu-" + version) / c.program;
            for (const auto& path : c.moved)
                EXPECT_EQ(stored().value(path, ""), executable.string()) << path << " " << version;
            EXPECT_EQ(read_file(executable), "ELF " + version);
            EXPECT_EQ(app.call("check_engine_update", {{"system", c.system}}),
                      Json({{"installed", version}, {"latest", version}, {"update_available", false}}));
            EXPECT_EQ(names_in(folder), (std::set<std::string>{"emu-" + version, "emu-0.7.0-x86_64.AppImage",
                                                               "emu-0.8.0", "kestrova-releases.json",
                                                               "kestrova-version.txt", "portable.ini", "saves"}))
                << c.system << " " << version;
        };
        publish("0.9.0");
        ASSERT_EQ(app.call("install_engine", {{"system", c.system}}), Json(nullptr)) << c.system;
        home.write(folder / "portable.ini", "the user's");
        home.write(folder / "saves" / "game.sav", "the user's");
        // What earlier versions of the program installed, which kept no record of it.
        home.write(folder / ("emu-0.8.0/" + c.program), "ELF 0.8.0");
        home.write(folder / "emu-0.7.0-x86_64.AppImage", "ELF 0.7.0");

        for (std::string version : {"0.10.0", "0.11.0"}) {
            publish(version);
            ASSERT_EQ(app.call("update_engine", {{"system", c.system}}), Json(nullptr)) << c.system << " " << version;
            expect_on(version);
        }
        EXPECT_EQ(read_file(folder / "saves" / "game.sav"), "the user's");

        // A refused release keeps the old one, every path on it.
        const auto files_before = fixtures::snapshot(folder);
        const auto settings_before = stored();
        releases.publish(c.repo, "0.12.0",
                         {{"emu-0.12.0" + c.asset, fixtures::zip_bytes({{"emu-0.12.0/other", "x"}})}});
        ASSERT_FALSE(app.call("update_engine", {{"system", c.system}})) << c.system;
        EXPECT_EQ(fixtures::differences(files_before, fixtures::snapshot(folder)), "") << c.system;
        EXPECT_EQ(stored(), settings_before) << c.system;
    }

    // Game Boy given a program elsewhere keeps it.
    auto own = home.write("bin/mgba-qt", "ELF mine");
    Json settings = stored();
    settings["engine_paths"]["gb"] = own.string();
    store(settings);
    auto zip = fixtures::zip_bytes({{"emu-0.13.0/bin/mgba-qt", "ELF 0.13.0", ZipMethod::Deflate, 0100755}});
    releases.publish("mgba-emu/mgba", "0.13.0", {{"emu-0.13.0-linux-x86_64.zip", zip}});
    ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"]["gba"], (engines / "gba" / "emu-0.13.0" / "bin" / "mgba-qt").string());
    EXPECT_EQ(stored()["engine_paths"]["gb"], own.string());
    EXPECT_FALSE(fs::exists(engines / "gba" / "emu-0.11.0"));
}

// An install leaves a path another system was given: the release that path runs stays.
TEST_F(EngineInstall, AReleaseThatAStoredPathStillRunsStays) {
    auto publish = [&](const std::string& version) {
        auto zip =
            fixtures::zip_bytes({{"mGBA-" + version + "/mgba-qt", "ELF " + version, ZipMethod::Deflate, 0100755}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    publish("1.0.0");
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    const std::string old_program = (engines / "gba" / "mGBA-1.0.0" / "mgba-qt").string();
    store({{"engine_paths", {{"gb", old_program}}}});

    publish("1.1.0");
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"],
              Json({{"gb", old_program}, {"gba", (engines / "gba" / "mGBA-1.1.0" / "mgba-qt").string()}}));
    EXPECT_EQ(read_file(old_program), "ELF 1.0.0");
}

// A game still running from an older release keeps that release through an update; the next
// update, once the game has ended, removes it.
// A program run by hand from the install folder, or working in it, holds the folder as a game
// does: an update is refused, naming it, as long as it runs, and goes ahead once it has ended.
TEST_F(EngineInstall, AProgramRunByHandFromTheFolderHoldsItUntilItEnds) {
    // The emulator is a real program (sleep), so that it runs from the release's folder.
    const std::string program = read_file("/bin/sleep");
    auto publish = [&](const std::string& version) {
        auto zip = fixtures::zip_bytes({{"mGBA-" + version + "/mgba-qt", program, ZipMethod::Deflate, 0100755}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    publish("1.0.0");
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    const auto first_release = engines / "gba" / "mGBA-1.0.0";
    home.write(engines / "gba-old" / "keep", "a folder whose name merely begins like it");
    enum class Start { ReleaseProgram, SleepInRelease, SleepBeside };
    struct Case {
        const char* what;
        Start start;
        std::string refusal;  // empty: the update goes ahead
    } cases[] = {
        {"its executable lies in the folder", Start::ReleaseProgram,
         "Ferme d'abord « mgba-qt » : mGBA ne peut pas être mis à jour pendant qu'il tourne."},
        {"it works in the folder", Start::SleepInRelease,
         "Ferme d'abord « sleep » : mGBA ne peut pas être mis à jour pendant qu'il tourne."},
        {"it works in a folder beside it", Start::SleepBeside, ""},
    };
    int version = 1;
    for (const auto& c : cases) {
        const std::string installed = stored()["engine_paths"]["gba"];
        process::SpawnOptions options;
        if (c.start != Start::ReleaseProgram)
            options.working_dir =
                c.start == Start::SleepInRelease ? fs::path(installed).parent_path() : engines / "gba-old";
        auto running =
            process::spawn({c.start == Start::ReleaseProgram ? installed : std::string("/bin/sleep"), "60"}, options);
        ASSERT_TRUE(running) << running.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string next = "1." + std::to_string(version++) + ".0";
        publish(next);
        if (c.refusal.empty()) {
            EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;
        } else {
            EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), tl::unexpected(c.refusal)) << c.what;
            EXPECT_EQ(stored()["engine_paths"]["gba"], installed) << c.what;
        }
        ::kill(*running, SIGKILL);
        process::reap(*running);
        if (!c.refusal.empty()) {
            ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;
            EXPECT_EQ(stored()["engine_paths"]["gba"], (engines / "gba" / ("mGBA-" + next) / "mgba-qt").string());
        }
    }
    EXPECT_FALSE(fs::exists(first_release)) << "removed once nothing runs from it";
}

// A portable emulator, as a stand-in: it works in its own folder and writes a save there every
// 10 ms, telling its launch log each save it wrote, until it is stopped. Like some emulators, it
// first closes every descriptor it did not ask for.
constexpr const char* PORTABLE_EMULATOR = R"sh(#!/bin/sh
for fd in 3 4 5 6 7 8 9; do eval "exec $fd>&-"; done
cd "$(dirname "$0")" || exit 1
mkdir -p saves
n=0
while [ $n -lt 6000 ]; do
  echo "$n" > "saves/n-$n" && echo "wrote $n"
  n=$((n+1))
  sleep 0.01
done
)sh";

// The install folder of a flat release (the program at its top) with the portable stand-in, and
// a Game Boy Advance game in the library that runs it.
class RunningEmulator : public EngineInstall {
protected:
    const fs::path folder = engines / "gba";
    std::int64_t game_id = 0;

    RunningEmulator() {
        publish("1.0.0");
        EXPECT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
        auto db = commands::open_db().value();
        auto rom = home.write("games/Zelda.gba", "rom");
        EXPECT_TRUE(library::insert_game_full(db, rom.string(), engines::types::System::Gba, "Zelda", std::nullopt,
                                              std::nullopt, std::nullopt));
        auto id = db.prepare("SELECT id FROM games").value();
        EXPECT_TRUE(id.step().value());
        game_id = id.row().i64(0).value();
    }
    void publish(const std::string& version, const std::string& emulator = PORTABLE_EMULATOR) {
        releases.publish("mgba-emu/mgba", version,
                         {{"mGBA-" + version + "-linux-x86_64.zip",
                           fixtures::zip_bytes({{"mgba-qt", emulator, ZipMethod::Deflate, 0100755}})}});
    }
    fs::path launch_log() { return home.data_dir() / "logs" / ("launch-" + std::to_string(game_id) + ".log"); }
    void wait_for_saves(int count) {
        for (int i = 0; i < 2000 && !fs::exists(folder / "saves" / ("n-" + std::to_string(count))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Every save the stand-in said it wrote is where it wrote it, and none was refused.
    void expect_every_save_kept() {
        auto log = read_file(launch_log());
        EXPECT_EQ(log.find("No such file"), std::string::npos) << log.substr(0, 2000);
        int said = 0;
        for (std::size_t at = log.find("wrote "); at != std::string::npos; at = log.find("wrote ", at + 1)) {
            const std::string n = log.substr(at + 6, log.find('\n', at) - at - 6);
            EXPECT_TRUE(fs::exists(folder / "saves" / ("n-" + n))) << n;
            ++said;
        }
        EXPECT_GT(said, 20);
    }
    // Ends every process working in the folder: the stand-in and the `sleep` it runs.
    static void end_what_runs_in(const fs::path& folder) {
        for (bool found = true; found;) {
            found = false;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::error_code ec;
                if (fs::read_symlink(entry.path() / "cwd", ec) != folder) continue;
                found = true;
                ::kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string refusal = "Ferme d'abord « Zelda » : mGBA ne peut pas être mis à jour pendant qu'il tourne.";
    std::string cmd() { return std::string(KESTROVA_CMD) + " --endpoint github=" + releases.url(); }
};

// While a game runs its emulator from the install folder, an install or update of that folder is
// refused, whoever asks (this process, kestrova-cmd, the page of the other system the folder
// serves), and the emulator goes on writing where it works; once it has ended, the update runs.
TEST_F(RunningEmulator, AnInstallOrUpdateOfItsFolderIsRefusedUntilTheGameEnds) {
    ASSERT_EQ(app.call("launch_game", {{"gameId", game_id}}), Json(nullptr));
    wait_for_saves(10);
    publish("1.1.0");
    EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), tl::unexpected(refusal));
    EXPECT_EQ(app.call("update_engine", {{"system", "gb"}}), tl::unexpected(refusal));
    EXPECT_EQ(CommandProcess(cmd() + " update_engine '{\"system\":\"gba\"}'").finish(), "failed: " + refusal + "\n");
    // A stored path that no longer runs would have the folder installed afresh.
    Json settings = stored();
    settings["engine_paths"].erase("gba");
    store(settings);
    EXPECT_EQ(app.call("install_engine", {{"system", "gba"}}),
              tl::unexpected(
                  std::string("Ferme d'abord « Zelda » : mGBA ne peut pas être installé pendant qu'il tourne.")));
    EXPECT_EQ(releases.downloads(), 1) << "refused before anything is downloaded";
    wait_for_saves(100);

    ASSERT_EQ(app.call("stop_game", {{"gameId", game_id}}), Json(nullptr));
    for (int i = 0; i < 2000 && !app.call("running_games")->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    expect_every_save_kept();
    ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    EXPECT_EQ(stored()["engine_paths"]["gb"], (folder / "mgba-qt").string());
    EXPECT_TRUE(fs::exists(folder / "saves" / "n-100"));
}

// An emulator started by another process (kestrova-cmd, which ends at once) holds its folder as
// long as it runs, game or not; without a game it is named by its program.
TEST_F(RunningEmulator, AnEmulatorStartedByAnotherProcessHoldsItsFolderWhileItRuns) {
    struct Case {
        std::string command, refusal;
    } cases[] = {
        {"launch_game '{\"gameId\":" + std::to_string(game_id) + "}'", refusal},
        {"launch_engine '{\"system\":\"gb\"}'",
         "Ferme d'abord « mgba-qt » : mGBA ne peut pas être mis à jour pendant qu'il tourne."},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder / "saves");
        fs::remove(launch_log());
        auto started = CommandProcess(cmd() + " " + c.command).finish();
        ASSERT_TRUE(started.ends_with("null\n")) << c.command << ": " << started;
        wait_for_saves(5);
        publish("1.1.0");
        EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), tl::unexpected(c.refusal)) << c.command;
        end_what_runs_in(folder);
        EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr)) << c.command;
        publish("1.0.0");
    }
}

// A game whose installed program is a script holds the folder while it runs, though none of its
// processes runs a program of the folder or works there; in the process that launched it, so does
// a run whose note for the other processes could not be made.
TEST_F(RunningEmulator, AGameStartedFromTheFolderHoldsItWhateverItsProcessesRun) {
    for (bool noted : {true, false}) {
        SCOPED_TRACE(noted ? "noted" : "its note could not be made");
        publish("1.0.1", "#!/bin/sh\ncd / || exit 1\nwhile :; do sleep 0.05; done\n");
        ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
        // A file where the notes' folder should be: no note can be made, and the launch goes on.
        if (!noted) home.write(home.data_dir() / "runs", "");
        ASSERT_EQ(app.call("launch_game", {{"gameId", game_id}}), Json(nullptr));
        publish("1.1.0");
        EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), tl::unexpected(refusal));
        ASSERT_EQ(app.call("stop_game", {{"gameId", game_id}}), Json(nullptr));
        for (int i = 0; i < 2000 && !app.call("running_games")->empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    }
}

// A program started by hand in the folder while an update downloads keeps the update from taking
// the folder's place: the update looks again at the swap, and is refused then, leaving all as it
// was.
pid_t started_at_swap = 0;
fs::path swap_start_folder;
void start_program_at_swap(std::string_view moment) {
    if (moment != "swap" || started_at_swap != 0) return;
    process::SpawnOptions options;
    options.working_dir = swap_start_folder;
    started_at_swap = process::spawn({"/bin/sleep", "60"}, options).value_or(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its exec
}

TEST_F(EngineInstall, AProgramStartedInTheFolderDuringAnUpdateKeepsItFromTheSwap) {
    auto publish = [&](const std::string& version) {
        auto zip = fixtures::zip_bytes({{"mGBA-" + version + "/mgba-qt", "ELF", ZipMethod::Deflate, 0100755}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    publish("1.0.0");
    ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr));
    const auto files_before = fixtures::snapshot(engines);
    const auto settings_before = stored();
    publish("1.1.0");
    swap_start_folder = engines / "gba" / "mGBA-1.0.0";
    test_points::watch(start_program_at_swap);
    auto updated = app.call("update_engine", {{"system", "gba"}});
    test_points::watch(nullptr);
    ASSERT_NE(started_at_swap, 0);
    EXPECT_EQ(updated, tl::unexpected(std::string(
                           "Ferme d'abord « sleep » : mGBA ne peut pas être mis à jour pendant qu'il tourne.")));
    EXPECT_EQ(fixtures::differences(files_before, fixtures::snapshot(engines)), "") << "nothing left beside either";
    EXPECT_EQ(stored(), settings_before);
    ::kill(started_at_swap, SIGKILL);
    process::reap(started_at_swap);
    EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
}

// A helper the emulator started elsewhere (a browser, a daemon in its own session) does not hold
// the folder once the game has ended.
TEST_F(RunningEmulator, AHelperLeftRunningElsewhereDoesNotHoldTheFolder) {
    publish("1.0.1", "#!/bin/sh\ncd / || exit 1\nsetsid sleep 600 >/dev/null 2>&1 &\necho \"helper $!\"\nsleep 0.5\n");
    ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    ASSERT_EQ(app.call("launch_game", {{"gameId", game_id}}), Json(nullptr));
    for (int i = 0; i < 2000 && !app.call("running_games")->empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string said = read_file(launch_log());
    ASSERT_TRUE(said.starts_with("helper ")) << said;
    const pid_t helper = std::stoi(said.substr(7));
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper lives on";

    publish("1.1.0");
    EXPECT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr));
    ::kill(helper, SIGKILL);
}

// Installing a Vita package runs Vita3K from its install folder: an update of that folder waits
// for its end like a game's would. The stand-in Vita3K is a shell, which the package (a script)
// keeps busy.
TEST_F(EngineInstall, AVitaPackageInstallHoldsTheEmulatorsFolder) {
    const fs::path vita3k = engines / "psvita" / "Vita3K";
    home.write(vita3k, read_file("/bin/sh"));
    fs::permissions(vita3k, fs::perms::owner_all);
    const fs::path started = home.root() / "installing";
    auto package = home.write("games/Quest.vpk", "touch '" + started.string() + "'\nsleep 2\n");
    {
        auto db = commands::open_db().value();
        ASSERT_TRUE(library::insert_game_full(db, package.string(), engines::types::System::PsVita, "Quest",
                                              std::nullopt, std::string("PCSE00001"), std::nullopt));
    }
    store(Json{{"engine_paths", {{"psvita", vita3k.string()}}}});

    CommandProcess install(std::string(KESTROVA_CMD) + " install_vita_package '{\"gameId\":1}'");
    for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    EXPECT_EQ(app.call("update_engine", {{"system", "psvita"}}),
              tl::unexpected(std::string("Ferme d'abord « Vita3K » : Vita3K ne peut pas être mis à jour pendant "
                                         "qu'il tourne.")));
    EXPECT_EQ(install.finish(), "null\n");
    EXPECT_EQ(releases.downloads(), 0);
}

// A launch while its emulator's folder is being installed is refused and starts nothing: the
// install would replace the folder under it.
TEST_F(RunningEmulator, ALaunchIsRefusedWhileItsFolderIsInstalled) {
    auto turn = files::lock_file(engines / ".gba.kestrova-lock");  // as an install in another process
    ASSERT_TRUE(turn);
    const std::string refused =
        "mGBA est en cours d'installation ou de mise à jour : réessaie quand elle sera terminée.";
    EXPECT_EQ(app.call("launch_game", {{"gameId", game_id}}), tl::unexpected(refused));
    EXPECT_EQ(app.call("launch_engine", {{"system", "gb"}}), tl::unexpected(refused));
    EXPECT_FALSE(fs::exists(launch_log()));
    EXPECT_FALSE(fs::exists(folder / "saves"));
    EXPECT_EQ(app.call("running_games"), Json::array());
}

// Game Boy runs the program installed for Game Boy Advance: an update asked from either page
// updates that one folder, with the user's files in it, and both systems follow it.
TEST_F(EngineInstall, AnUpdateAskedFromEitherSharingSystemUpdatesTheirFolder) {
    auto publish = [&](const std::string& version) {
        auto zip =
            fixtures::zip_bytes({{"mGBA-" + version + "/mgba-qt", "ELF " + version, ZipMethod::Deflate, 0100755}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    struct Case {
        std::string installed, updated;
    } cases[] = {{"gba", "gb"}, {"gb", "gba"}};
    for (const auto& c : cases) {
        const std::string at = "installed for " + c.installed + ", updated for " + c.updated;
        fs::remove_all(engines);
        fs::remove(settings_file);
        publish("1.0.0");
        ASSERT_EQ(app.call("install_engine", {{"system", c.installed}}), Json(nullptr)) << at;
        const fs::path folder = engines / c.installed;
        home.write(folder / "config.ini", "[gb]\nbios=mine");
        publish("1.1.0");
        auto check = [&](const std::string& system) { return app.call("check_engine_update", {{"system", system}}); };
        EXPECT_EQ(check(c.updated), Json({{"installed", "1.0.0"}, {"latest", "1.1.0"}, {"update_available", true}}))
            << at;

        ASSERT_EQ(app.call("update_engine", {{"system", c.updated}}), Json(nullptr)) << at;
        const std::string program = (folder / "mGBA-1.1.0" / "mgba-qt").string();
        EXPECT_EQ(stored()["engine_paths"], Json({{"gb", program}, {"gba", program}})) << at;
        for (const std::string system : {"gb", "gba"})
            EXPECT_EQ(check(system), Json({{"installed", "1.1.0"}, {"latest", "1.1.0"}, {"update_available", false}}))
                << at << ": " << system;
        EXPECT_EQ(read_file(folder / "config.ini"), "[gb]\nbios=mine") << at;
        EXPECT_FALSE(fs::exists(engines / c.updated)) << at << ": no second copy";
    }
}

// What the user or a portable emulator wrote in an older release's folder stays: an update removes
// an older release only when it holds nothing but what was installed there, unchanged, and says in
// the log which one it kept.
TEST_F(EngineInstall, AnOlderReleaseHoldingAnythingItDidNotInstallStays) {
    auto publish = [&](const std::string& version) {
        auto zip = fixtures::zip_bytes({{"mGBA-" + version + "/mgba-qt", "ELF " + version, ZipMethod::Deflate, 0100755},
                                        {"mGBA-" + version + "/share/data.dat", "data " + version}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    const fs::path old_release = engines / "gba" / "mGBA-1.0.0";
    struct Case {
        const char* what;
        std::function<void()> change;   // made to the installed release before the update
        std::vector<std::string> kept;  // the files that must stay, byte for byte
        const char* logged;
    } cases[] = {
        {"untouched", [] {}, {}, nullptr},
        {"an empty folder the emulator made", [&] { fs::create_directories(old_release / "states"); }, {}, nullptr},
        {"portable settings and a state",
         [&] {
             home.write(old_release / "portable.ini", "[ports]");
             home.write(old_release / "config.ini", "[gba]\nbios=x");
             home.write(old_release / "states" / "Zelda.ss1", "state");
         },
         {"portable.ini", "config.ini", "states/Zelda.ss1", "mgba-qt"},
         "elle contient des fichiers qu'elle n'a pas installés"},
        {"an installed file changed, same size",
         [&] { home.write(old_release / "share" / "data.dat", "data 9.9.9"); },
         {"share/data.dat"},
         "elle contient des fichiers qu'elle n'a pas installés"},
        {"a link the emulator added",
         [&] { fs::create_symlink("mgba-qt", old_release / "share" / "link"); },
         {"share/link"},
         "elle contient des fichiers qu'elle n'a pas installés"},
        {"installed by an earlier version of the program, which kept no record",
         [&] { fs::remove(engines / "gba" / "kestrova-releases.json"); },
         {"mgba-qt", "share/data.dat"},
         "son contenu d'origine n'est pas connu"},
    };
    for (const auto& c : cases) {
        fs::remove_all(engines);
        fs::remove(settings_file);
        fs::remove(home.data_dir() / "kestrova.log");
        publish("1.0.0");
        ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;
        c.change();
        std::map<std::string, std::string> contents;
        for (const auto& name : c.kept)
            contents[name] = fs::is_symlink(old_release / name) ? fs::read_symlink(old_release / name).string()
                                                                : read_file(old_release / name);
        publish("1.1.0");
        ASSERT_EQ(app.call("update_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;

        EXPECT_EQ(stored()["engine_paths"]["gba"], (engines / "gba" / "mGBA-1.1.0" / "mgba-qt").string()) << c.what;
        EXPECT_EQ(fs::exists(old_release), !c.kept.empty()) << c.what;
        for (const auto& [name, content] : contents)
            EXPECT_EQ(fs::is_symlink(old_release / name) ? fs::read_symlink(old_release / name).string()
                                                         : read_file(old_release / name),
                      content)
                << c.what << ": " << name;
        if (c.logged) {
            EXPECT_NE(log().find("[INFO] mGBA : ancienne version « mGBA-1.0.0 » conservée, " + std::string(c.logged)),
                      std::string::npos)
                << c.what << ": " << log();
        }
    }
}

// An update replaces only what a release installed and nobody changed since. A file the user
// changed stays in its place with the new release's copy beside it; an entry the new release turns
// into another kind is kept whole under another name when it holds anything its release did not
// install; the log says which, and where.
TEST_F(EngineInstall, AnUpdateKeepsWhatTheUserChangedAndSaysWhere) {
    const fs::path folder = engines / "gba";
    auto program = [](std::string name, const std::string& version) {
        return ZipEntry{std::move(name), "ELF " + version, ZipMethod::Deflate, 0100755};
    };
    // Releases whose program and settings lie at the top ("flat"), in a folder of the same name in
    // every version ("mGBA"), or whose folder "mGBA" becomes the program or a link.
    auto release = [&](const std::string& layout, const std::string& version) -> std::vector<ZipEntry> {
        const std::string defaults = "[defaults " + version + "]\n";
        if (layout == "flat") return {program("mgba-qt", version), {"config.ini", defaults}};
        if (layout == "flat, settings from 1.1.0" && version == "1.0.0") return {program("mgba-qt", version)};
        if (layout == "flat, settings from 1.1.0") return {program("mgba-qt", version), {"config.ini", defaults}};
        if (version == "1.0.0") return {program("mGBA/mgba-qt", version), {"mGBA/config.ini", defaults}};
        if (layout == "mGBA")
            return {program("mGBA/mgba-qt", version),
                    {"mGBA/config.ini", defaults},
                    {"mGBA/portable.ini", "[ports " + version + "]\n"}};
        if (layout == "mGBA becomes the program") return {program("mGBA", version)};
        return {fixtures::zip_link("mGBA", "mGBA-" + version), program("mGBA-" + version + "/mgba-qt", version)};
    };
    auto install = [&](const std::string& layout, const std::string& version) {
        releases.publish("mgba-emu/mgba", version,
                         {{"mGBA-" + version + "-linux-x86_64.zip", fixtures::zip_bytes(release(layout, version))}});
        return app.call(version == "1.0.0" ? "install_engine" : "update_engine", {{"system", "gba"}});
    };
    const std::string user_choice = "[defaults 1.0.0]\nuser-choice: keymap=custom\n";
    struct Case {
        const char* what;
        std::string layout;
        std::function<void()> change;                 // made to the installed release before the update
        std::map<std::string, std::string> expected;  // files after the update, by path below the folder
        std::vector<std::string> gone;
        const char* logged;
    } cases[] = {
        {"a shipped file the user changed, at the top",
         "flat",
         [&] { home.write(folder / "config.ini", user_choice); },
         {{"config.ini", user_choice}, {"config.ini.kestrova-new", "[defaults 1.1.0]\n"}, {"mgba-qt", "ELF 1.1.0"}},
         {},
         "[INFO] mGBA : « config.ini » a été modifié ou créé après l'installation : il est conservé, la nouvelle "
         "version de ce fichier est à côté, « config.ini.kestrova-new »"},
        {"a shipped file the user changed, in a folder every version ships",
         "mGBA",
         [&] { home.write(folder / "mGBA" / "config.ini", user_choice); },
         {{"mGBA/config.ini", user_choice},
          {"mGBA/config.ini.kestrova-new", "[defaults 1.1.0]\n"},
          {"mGBA/mgba-qt", "ELF 1.1.0"}},
         {},
         "« mGBA/config.ini » a été modifié ou créé après l'installation"},
        {"a file the user made where the new release ships one",
         "mGBA",
         [&] { home.write(folder / "mGBA" / "portable.ini", "mine"); },
         {{"mGBA/portable.ini", "mine"},
          {"mGBA/portable.ini.kestrova-new", "[ports 1.1.0]\n"},
          {"mGBA/config.ini", "[defaults 1.1.0]\n"}},
         {"mGBA/config.ini.kestrova-new"},
         "« mGBA/portable.ini » a été modifié ou créé après l'installation"},
        {"a file the user made at the top where the new release ships one",
         "flat, settings from 1.1.0",
         [&] { home.write(folder / "config.ini", "mine"); },
         {{"config.ini", "mine"}, {"config.ini.kestrova-new", "[defaults 1.1.0]\n"}},
         {},
         "« config.ini » a été modifié ou créé après l'installation"},
        {"nothing changed",
         "flat",
         [] {},
         {{"config.ini", "[defaults 1.1.0]\n"}},
         {"config.ini.kestrova-new"},
         nullptr},
        {"a folder that becomes the program",
         "mGBA becomes the program",
         [&] {
             home.write(folder / "mGBA" / "portable.ini", "[ports]");
             home.write(folder / "mGBA" / "saves" / "game.sav", "save");
         },
         {{"mGBA", "ELF 1.1.0"},
          {"mGBA.kestrova-kept/portable.ini", "[ports]"},
          {"mGBA.kestrova-kept/saves/game.sav", "save"},
          {"mGBA.kestrova-kept/config.ini", "[defaults 1.0.0]\n"}},
         {},
         "[INFO] mGBA : la nouvelle version met autre chose à la place de « mGBA » ; son ancien contenu est conservé "
         "dans « mGBA.kestrova-kept »"},
        {"a folder that becomes a link",
         "mGBA becomes a link",
         [&] { home.write(folder / "mGBA" / "saves" / "game.sav", "save"); },
         {{"mGBA/mgba-qt", "ELF 1.1.0"}, {"mGBA.kestrova-kept/saves/game.sav", "save"}},
         {},
         "son ancien contenu est conservé dans « mGBA.kestrova-kept »"},
        {"a folder nobody changed that becomes the program",
         "mGBA becomes the program",
         [] {},
         {{"mGBA", "ELF 1.1.0"}},
         {"mGBA.kestrova-kept"},
         nullptr},
    };
    for (const auto& c : cases) {
        fs::remove_all(engines);
        fs::remove(settings_file);
        fs::remove(home.data_dir() / "kestrova.log");
        ASSERT_EQ(install(c.layout, "1.0.0"), Json(nullptr)) << c.what;
        c.change();
        ASSERT_EQ(install(c.layout, "1.1.0"), Json(nullptr)) << c.what;
        for (const auto& [path, content] : c.expected)
            EXPECT_EQ(read_file(folder / path), content) << c.what << ": " << path;
        for (const auto& path : c.gone) EXPECT_FALSE(fs::exists(folder / path)) << c.what << ": " << path;
        EXPECT_EQ(read_file(stored()["engine_paths"]["gba"].get<std::string>()), "ELF 1.1.0") << c.what;
        if (c.logged)
            EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << ": " << log();
        else
            EXPECT_EQ(log().find("kestrova-"), std::string::npos) << c.what << ": " << log();
    }

    // Updated again, the user's file stays changed: the copy beside it is the newest release's, under
    // the same name, and the records still tell the user's file from the release's.
    fs::remove_all(engines);
    ASSERT_EQ(install("flat", "1.0.0"), Json(nullptr));
    home.write(folder / "config.ini", user_choice);
    for (std::string version : {"1.1.0", "1.2.0", "1.3.0"}) ASSERT_EQ(install("flat", version), Json(nullptr));
    EXPECT_EQ(read_file(folder / "config.ini"), user_choice);
    EXPECT_EQ(read_file(folder / "config.ini.kestrova-new"), "[defaults 1.3.0]\n");
    EXPECT_EQ(read_file(folder / "mgba-qt"), "ELF 1.3.0");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"config.ini", "config.ini.kestrova-new",
                                                       "kestrova-releases.json", "kestrova-version.txt", "mgba-qt"}));
    EXPECT_EQ(app.call("check_engine_update", {{"system", "gba"}}),
              Json({{"installed", "1.3.0"}, {"latest", "1.3.0"}, {"update_available", false}}));
}

// A release's names are read once, as its archive declares them (UTF-8 when an entry's flag says
// so; without it, an Info-ZIP Unicode path field's name, else UTF-8 when the bytes are, else code
// page 437), and that one name is on disk, in the records and in the stored path: the update runs what it installed,
// reports its version, and replaces its files in place at every later update. A name that cannot be kept as it is
// refuses the update, and the older release stays as it was, still running.
TEST_F(EngineInstall, AReleaseIsInstalledUnderTheNamesItsArchiveDeclares) {
    const fs::path folder = engines / "gba";
    const fs::path ran = home.root() / "ran";
    const std::string program = "#!/bin/sh\necho ran > '" + ran.string() + "'\n";
    auto install = [&](const std::string& version, const std::vector<ZipEntry>& entries) {
        releases.publish("mgba-emu/mgba", version,
                         {{"mGBA-" + version + "-linux-x86_64.zip", fixtures::zip_bytes(entries)}});
        return app.call(version == "1.0" ? "install_engine" : "update_engine", {{"system", "gba"}});
    };
    auto start_from_scratch = [&] {
        fs::remove_all(engines);
        fs::remove(settings_file);
        fs::remove(home.data_dir() / "kestrova.log");
        fs::remove(ran);
    };
    auto with_field = [&](const std::string& name, const std::string& unicode) {
        auto entry = fixtures::zip_legacy_name(name, program);
        entry.extra = fixtures::zip_unicode_path_field(name, unicode);
        return entry;
    };
    struct Case {
        const char* what;
        ZipEntry program;       // release 2.0's
        std::string installed;  // the folder it is installed in; empty when the update is refused
        std::string error = "";
    } cases[] = {
        {"a folder named without the UTF-8 flag", fixtures::zip_legacy_name("mGBA-\xff/mgba-qt", program),
         "mGBA-\u00a0"},
        {"a folder named in UTF-8", {"mGBA-2.0-\xc3\xa9t\xc3\xa9/mgba-qt", program}, "mGBA-2.0-été"},
        {"a folder named in UTF-8 without the flag, as Linux's zip names it",
         fixtures::zip_legacy_name("mGBA-2.0-\xc3\xa9t\xc3\xa9/mgba-qt", program), "mGBA-2.0-été"},
        {"a folder named in Windows-1252 with a Unicode path field",
         with_field("mGBA-2.0-\xe9t\xe9/mgba-qt", "mGBA-2.0-été/mgba-qt"), "mGBA-2.0-été"},
        {"a name declared UTF-8 that is not",
         {"mGBA-\xff/mgba-qt", program},
         "",
         "Archive refusée : le nom de l'entrée n° 1 n'est pas de l'UTF-8 valide, alors que l'archive le déclare "
         "ainsi"},
    };
    for (const auto& c : cases) {
        start_from_scratch();
        ASSERT_EQ(install("1.0", {{"mGBA-1.0/mgba-qt", program}}), Json(nullptr)) << c.what;
        const auto files_before = fixtures::snapshot(folder);
        const auto settings_before = stored();
        auto updated = install("2.0", {c.program});
        std::string version = "2.0";
        if (c.error.empty()) {
            ASSERT_EQ(updated, Json(nullptr)) << c.what << ": " << updated.error();
            EXPECT_EQ(stored()["engine_paths"]["gba"], (folder / c.installed / "mgba-qt").string()) << c.what;
            EXPECT_TRUE(Json::parse(read_file(folder / "kestrova-releases.json"))["entries"].contains(c.installed))
                << c.what;
            EXPECT_FALSE(fs::exists(folder / "mGBA-1.0")) << c.what;
        } else {
            EXPECT_EQ(updated, tl::unexpected(c.error)) << c.what;
            EXPECT_EQ(fixtures::differences(files_before, fixtures::snapshot(folder)), "") << c.what;
            EXPECT_EQ(stored(), settings_before) << c.what;
            version = "1.0";
        }
        EXPECT_EQ(app.call("engine_status", {{"system", "gba"}}), Json(true)) << c.what;
        EXPECT_EQ(app.call("check_engine_update", {{"system", "gba"}}),
                  Json({{"installed", version}, {"latest", "2.0"}, {"update_available", version != "2.0"}}))
            << c.what;
        ASSERT_EQ(app.call("launch_engine", {{"system", "gba"}}), Json(nullptr)) << c.what;
        for (int i = 0; i < 1000 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(ran)) << c.what << ": the stored path does not start the program";
        // Until it has ended, the folder it was started from is in use.
        for (int i = 0; i < 1000 && !runs::emulator_runs().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // A file the release names without the flag is the release's own at every update: it is
    // replaced in place, with no copy beside it, and the log says nothing of a change by the user.
    start_from_scratch();
    for (std::string version : {"1.0", "1.1", "1.2", "1.3"})
        ASSERT_EQ(install(version, {{"mGBA/mgba-qt", program},
                                    fixtures::zip_legacy_name("mGBA/lang/fr\xe9.qm", "texte " + version)}),
                  Json(nullptr))
            << version;
    EXPECT_EQ(read_file(folder / "mGBA" / "lang" / "fr\u0398.qm"), "texte 1.3");
    EXPECT_EQ(names_in(folder / "mGBA" / "lang"), std::set<std::string>{"fr\u0398.qm"});
    EXPECT_EQ(log().find("a été modifié"), std::string::npos) << log();
}

// A release zipped by Linux's own `zip` in a UTF-8 locale names its files in UTF-8 without saying
// so; it is installed under those names (as `unzip` reads them), in each of the layouts `zip`
// writes, and the stored path, the records and a link inside it name them alike.
TEST_F(EngineInstall, AReleaseZippedOnLinuxIsInstalledUnderTheNamesItsMakersGaveIt) {
    const fs::path folder = engines / "gba";
    const fs::path made = home.root() / "made", ran = home.root() / "ran";
    const std::string top = "mGBA-2.0-été";
    home.write(made / top / "mgba-qt", "#!/bin/sh\necho ran > '" + ran.string() + "'\n");
    fs::permissions(made / top / "mgba-qt", static_cast<fs::perms>(0755));
    home.write(made / top / "lang" / "café.qm", "traduction");
    home.write(made / top / "Émulateur" / "run", "données");
    fs::create_symlink("../lang/café.qm", made / top / "Émulateur" / "lien");
    // Written to a file; with Zip64 records (-fz); to a pipe, each entry's sizes after its data
    // (links are then taken as the files they lead to: `zip` cannot store a link in a pipe).
    for (const std::string layout : {"", "-fz", "-"}) {
        const std::string what = "zip " + layout;
        const bool piped = layout == "-";
        fs::remove_all(engines);
        fs::remove(settings_file);
        fs::remove(ran);
        const fs::path archive = home.root() / "release.zip";
        fs::remove(archive);
        std::vector<std::string> argv = {"/usr/bin/env", "-C", made.string(), "LC_ALL=C.UTF-8", "zip", "-q", "-r"};
        if (!piped) argv.push_back("-y");
        if (layout == "-fz") argv.push_back(layout);
        argv.insert(argv.end(), {piped ? layout : archive.string(), top});
        auto zipped = process::run_and_capture(argv);
        ASSERT_TRUE(zipped) << what << ": " << zipped.error();
        ASSERT_EQ(process::describe(zipped->exit), process::describe({true, 0})) << what << ": " << zipped->err;
        const std::string bytes = piped ? zipped->out : read_file(archive);
        releases.publish("mgba-emu/mgba", "2.0", {{"mGBA-2.0-linux-x86_64.zip", bytes}});

        ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr)) << what;
        EXPECT_EQ(stored()["engine_paths"]["gba"], (folder / top / "mgba-qt").string()) << what;
        EXPECT_EQ(read_file(folder / top / "lang" / "café.qm"), "traduction") << what;
        EXPECT_EQ(read_file(folder / top / "Émulateur" / "run"), "données") << what;
        if (!piped) {
            EXPECT_EQ(fs::read_symlink(folder / top / "Émulateur" / "lien"), "../lang/café.qm") << what;
        }
        EXPECT_EQ(read_file(folder / top / "Émulateur" / "lien"), "traduction") << what;
        EXPECT_TRUE(Json::parse(read_file(folder / "kestrova-releases.json"))["entries"].contains(top)) << what;
        ASSERT_EQ(app.call("launch_engine", {{"system", "gba"}}), Json(nullptr)) << what;
        for (int i = 0; i < 1000 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(ran)) << what << ": the stored path does not start the program";
        // Until it has ended, the folder it was started from is in use.
        for (int i = 0; i < 1000 && !runs::emulator_runs().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// An install or an update killed at each of its steps (the new release about to take the old
// one's place, the settings about to move to it, the older releases about to go), then the
// program started again: every stored path runs an emulator that is there, of the version reported
// for it, nothing is left beside the engine folder, and the same command run again ends on the new
// release.
TEST_F(EngineInstall, AKillAtAnyStepLeavesEveryStoredPathRunningTheVersionReported) {
    auto publish = [&](const std::string& version) {
        auto zip = fixtures::zip_bytes(
            {{"mGBA-" + version + "/mgba-qt", "#!/bin/sh\necho " + version + "\n", ZipMethod::Deflate, 0100755},
             {"mGBA-" + version + "/share/data.dat", "data " + version}});
        releases.publish("mgba-emu/mgba", version, {{"mGBA-" + version + "-linux-x86_64.zip", zip}});
    };
    const std::string cmd = std::string(KESTROVA_CMD) + " --endpoint github=" + releases.url();
    auto expect_runnable = [&](const std::string& at) {
        auto status = Json::parse(CommandProcess(cmd + " engines_status").finish(), nullptr, false);  // a start
        for (std::string system : {"gba", "gb"}) {
            std::string path = stored().value(Json::json_pointer("/engine_paths/" + system), "");
            if (path.empty()) continue;  // none stored: nothing to run
            EXPECT_EQ(::access(path.c_str(), X_OK), 0) << at << ": " << path;
            EXPECT_EQ(status.value(system, false), true) << at << ": " << system;
            // mGBA-<version>/mgba-qt prints its version.
            const std::string version = fs::path(path).parent_path().filename().string().substr(5);
            EXPECT_EQ(run(path), version + "\n") << at << ": " << path;
            auto check = app.call("check_engine_update", {{"system", system}});
            EXPECT_EQ(check ? (*check)["installed"] : Json(check.error()), version) << at << ": " << system;
        }
        EXPECT_EQ(names_in(engines), (std::set<std::string>{".gba.kestrova-lock", "gba"})) << at;
    };
    for (std::string command : {"install_engine", "update_engine"}) {
        for (std::string moment : {"swap", "settings", "cleanup"}) {
            const std::string at = command + " killed at " + moment;
            fs::remove_all(engines);
            fs::remove(settings_file);
            publish("1.0.0");
            if (command == "update_engine") {
                ASSERT_EQ(app.call("install_engine", {{"system", "gba"}}), Json(nullptr)) << at;
            }
            publish("1.1.0");
            auto killed =
                CommandProcess(cmd + " --kill-at " + moment + " " + command + " '{\"system\":\"gba\"}'").finish();
            EXPECT_TRUE(killed.starts_with("failed: ")) << at << ": " << killed;
            expect_runnable(at);

            ASSERT_EQ(app.call(command, {{"system", "gba"}}), Json(nullptr)) << at;
            const std::string program = (engines / "gba" / "mGBA-1.1.0" / "mgba-qt").string();
            EXPECT_EQ(stored()["engine_paths"], Json({{"gb", program}, {"gba", program}})) << at;
            EXPECT_FALSE(fs::exists(engines / "gba" / "mGBA-1.0.0")) << at;
            expect_runnable(at + ", then run again");
        }
    }
}

// The user removed the release the settings name and installs it again; the install is killed
// while it writes the new release, while it carries the old files into it, or once it is whole.
// Meanwhile the emulator and the user go on in the old folder. The next start puts in place only
// a new content the install finished whole, and then with the old folder as it is after the kill:
// a save rewritten by a rename keeps its new bytes, a file removed stays removed, one added is
// there, and a file of the release the user changed keeps its place with the release's copy
// beside. It clears any other new content, and the folder stays with all the user's files.
TEST_F(EngineInstall, TheNextStartFinishesOnlyAnInstallWhoseNewContentIsWhole) {
    const std::string cmd = std::string(KESTROVA_CMD) + " --endpoint github=" + releases.url();
    struct Case {
        std::string system, repo, asset, pointer;
        std::function<std::vector<ZipEntry>(const std::string& version)> release;
        std::string program;  // the stored path of version 2.0.0, below the folder
        std::string moment;
    };
    auto script = [](const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; };
    auto mgba = [&](const std::string& version) -> std::vector<ZipEntry> {
        return {{"mGBA-" + version + "/mgba-qt", script(version), ZipMethod::Deflate, 0100755},
                {"mGBA-" + version + "/share/data.dat", "data " + version}};
    };
    auto melonds = [&](const std::string& version) -> std::vector<ZipEntry> {
        return {{"melonDS", script(version), ZipMethod::Deflate, 0100755}, {"romfs.bin", std::string(5000, 'r')}};
    };
    std::vector<Case> cases;
    for (std::string moment : {"extract", "carry-over", "swap"}) {
        cases.push_back(
            {"gba", "mgba-emu/mgba", "-linux-x86_64.zip", "/engine_paths/gba", mgba, "mGBA-2.0.0/mgba-qt", moment});
        cases.push_back(
            {"ds", "melonDS-emu/melonDS", "-ubuntu-x86_64.zip", "/melonds_path", melonds, "melonDS", moment});
    }
    for (const auto& c : cases) {
        const std::string at = c.system + " killed at " + c.moment;
        const fs::path folder = engines / c.system;
        fs::remove_all(engines);
        fs::remove(settings_file);
        auto publish = [&](const std::string& version) {
            auto zip = fixtures::zip_bytes(c.release(version));
            releases.publish(c.repo, version, {{"emu-" + version + c.asset, zip, ReleaseServer::sha256_digest(zip)}});
        };
        publish("1.0.0");
        ASSERT_EQ(app.call("install_engine", {{"system", c.system}}), Json(nullptr)) << at;
        // What the user and the emulator wrote keeps an older release of mGBA from leaving.
        std::map<std::string, std::string> users = {{"saves/game.sav", "save"}, {"portable.ini", "[ports]"}};
        if (c.system == "gba") users["mGBA-1.0.0/portable.ini"] = "[ports]";
        for (const auto& [path, content] : users) home.write(folder / path, content);
        publish("2.0.0");
        ASSERT_EQ(app.call("update_engine", {{"system", c.system}}), Json(nullptr)) << at;
        ASSERT_EQ(stored().value(Json::json_pointer(c.pointer), ""), (folder / c.program).string()) << at;
        fs::remove_all(folder / fs::path(c.program).begin()->string());

        auto killed =
            CommandProcess(cmd + " --kill-at " + c.moment + " install_engine '{\"system\":\"" + c.system + "\"}'")
                .finish();
        EXPECT_TRUE(killed.starts_with("failed: ")) << at << ": " << killed;
        // After the kill, in the old folder: each path gets new bytes written beside it and renamed
        // over it (as emulators save), or is removed (none).
        std::vector<std::pair<std::string, std::optional<std::string>>> after_kill = {{"saves/game.sav", "save v2"},
                                                                                      {"portable.ini", std::nullopt},
                                                                                      {"saves/late.sav",
                                                                                       "written after the kill"}};
        if (c.system == "ds") after_kill.push_back({"romfs.bin", "the user's romfs"});  // a file the release ships
        std::set<std::string> removed;
        for (const auto& [path, content] : after_kill) {
            if (content) {
                home.write(folder / (path + ".tmp"), *content);
                fs::rename(folder / (path + ".tmp"), folder / path);
                users[path] = *content;
            } else {
                fs::remove(folder / path);
                users.erase(path);
                removed.insert(path);
            }
        }
        auto status = Json::parse(CommandProcess(cmd + " engines_status").finish(), nullptr, false);  // a start

        const bool finished = c.moment == "swap";
        EXPECT_EQ(status.value(c.system, true), finished) << at;
        EXPECT_EQ(fs::exists(folder / c.program), finished) << at;
        if (finished) {
            EXPECT_EQ(run((folder / c.program).string()), "2.0.0\n") << at;
        }
        auto expect_the_users_files = [&](const std::string& when) {
            for (const auto& [path, content] : users)
                EXPECT_EQ(read_file(folder / path), content) << at << when << ": " << path;
            for (const auto& path : removed) EXPECT_FALSE(fs::exists(folder / path)) << at << when << ": " << path;
            if (c.system == "ds" && fs::exists(folder / c.program)) {
                EXPECT_EQ(read_file(folder / "romfs.bin.kestrova-new"), std::string(5000, 'r')) << at << when;
            }
        };
        expect_the_users_files("");
        EXPECT_EQ(names_in(engines), (std::set<std::string>{"." + c.system + ".kestrova-lock", c.system})) << at;

        ASSERT_EQ(app.call("install_engine", {{"system", c.system}}), Json(nullptr)) << at;
        EXPECT_EQ(run((folder / c.program).string()), "2.0.0\n") << at;
        EXPECT_EQ(app.call("engine_status", {{"system", c.system}}), Json(true)) << at;
        expect_the_users_files(", then installed");
    }
}

// A program counts as installed while it can run, whatever its size: its own updater or a user's
// build changes it, and neither the page nor an install may replace it. One missing, empty or that may not
// be executed is not installed, whether the install folder's records name it or not.
TEST_F(EngineInstall, AProgramIsReportedInstalledWhileItCanRun) {
    auto zip = fixtures::zip_bytes({{"melonDS", "ELF melonDS", ZipMethod::Deflate, 0100755}, {"romfs.bin", "romfs"}});
    releases.publish("melonDS-emu/melonDS", "1.0",
                     {{"melonDS-ubuntu-x86_64.zip", zip, ReleaseServer::sha256_digest(zip)}});
    const fs::path folder = engines / "ds";
    const fs::path program = folder / "melonDS";
    auto append = [&](const std::string& line) {
        std::ofstream out(program, std::ios::app);
        out << line;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool installed;
    } cases[] = {
        {"as installed", [] {}, true},
        {"with a line appended", [&] { append("\nbuilt by the user\n"); }, true},
        {"shorter than its release", [&] { home.write(program, "ELF"); }, true},
        {"with no record nor version marker in its folder",
         [&] {
             fs::remove(folder / "kestrova-releases.json");
             fs::remove(folder / "kestrova-version.txt");
         },
         true},
        {"installed before records were kept", [&] { fs::remove(folder / "kestrova-releases.json"); }, true},
        {"emptied", [&] { home.write(program, ""); }, false},
        {"removed", [&] { fs::remove(program); }, false},
        {"not executable",
         [&] {
             fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                             fs::perm_options::remove);
         },
         false},
    };
    for (const auto& c : cases) {
        fs::remove_all(engines);
        fs::remove(settings_file);
        ASSERT_EQ(app.call("install_engine", {{"system", "ds"}}), Json(nullptr)) << c.what;
        c.change();
        EXPECT_EQ(app.call("engine_status", {{"system", "ds"}}), Json(c.installed)) << c.what;
        auto status = app.call("engines_status");
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["ds"], c.installed) << c.what;
        if (c.installed) {
            const std::string bytes = read_file(program);
            ASSERT_EQ(app.call("install_engine", {{"system", "ds"}}), Json(nullptr)) << c.what;
            EXPECT_EQ(read_file(program), bytes) << c.what << ": an install leaves it as it is";
        }
    }
}

// "Install all" without a network: every install fails, and none leaves a folder behind.
TEST_F(EngineInstall, InstallsThatFailLeaveNoFolder) {
    app.endpoints().set("github", "http://127.0.0.1:9");
    auto answer = app.call("install_all_engines");
    ASSERT_TRUE(answer) << answer.error();
    std::set<std::string> attempted;
    for (const auto& report : *answer)
        if (report["status"] == "error") attempted.insert("." + report["system"].get<std::string>() + ".kestrova-lock");
    EXPECT_EQ(attempted.size(), 17u) << "every system with a release to install";
    EXPECT_EQ(names_in(engines), attempted) << "only the lock files, which must stay";
}

TEST_F(EngineInstall, EngineStatusFollowsTheStoredPaths) {
    auto file = home.write("bin/flycast", "ELF");
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(home.root() / "bin" / "folder");
    store({{"engine_paths", {{"dreamcast", file.string()}, {"xbox", (home.root() / "bin" / "folder").string()}}}});
    auto status = app.call("engines_status");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 29u);
    EXPECT_EQ(status->begin().key(), "gamecube_wii");
    EXPECT_EQ((*status)["dreamcast"], true);
    EXPECT_EQ((*status)["xbox"], false);
    EXPECT_EQ((*status)["ps2"], false);
    EXPECT_EQ(app.call("engine_status", {{"system", "xbox"}}), Json(false));
}

// The download cap, with a small limit so the test moves few bytes.
class CappedDownload : public ::testing::Test {
protected:
    LocalServer local;
    std::atomic<std::size_t> sent{0};
    static constexpr std::uint64_t LIMIT = 100'000;
    const engines::DownloadTexts texts{"impossible : {}", "refusé : {}", "trop gros"};

    CappedDownload() {
        // Announces `n` bytes and sends them slowly in 10 kB pieces.
        local.server.Get(R"(/announced/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t n = std::stoul(req.matches[1]);
            res.set_content_provider(n, "application/zip",
                                     [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                         std::string piece(std::min<std::size_t>(length, 10'000), 'a');
                                         sent += piece.size();
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // Announces `n` bytes, sends 10 kB and hangs up.
        local.server.Get(R"(/cut/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content_provider(std::stoul(req.matches[1]), "application/zip",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         std::string piece(10'000, 'a');
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // Sends `n` bytes without announcing a length.
        local.server.Get(R"(/chunked/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t n = std::stoul(req.matches[1]);
            res.set_chunked_content_provider("application/zip", [this, n](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= n) {
                    sink.done();
                    return true;
                }
                std::string piece(std::min<std::size_t>(n - offset, 10'000), 'c');
                sent += piece.size();
                return sink.write(piece.data(), piece.size());
            });
        });
        local.start();
    }
    Result<std::string> get(const std::string& path) {
        return engines::download_capped(local.url() + path, LIMIT, texts);
    }
};

TEST_F(CappedDownload, AnnouncedLengthIsCheckedBeforeTheBody) {
    auto exact = get("/announced/100000");
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), LIMIT);

    EXPECT_EQ(get("/announced/100001"), tl::unexpected(std::string("trop gros")));
    // What the server managed to send before the connection closed fits in the socket buffers,
    // far from the 50 MB it announced.
    sent = 0;
    EXPECT_EQ(get("/announced/50000000"), tl::unexpected(std::string("trop gros")));
    EXPECT_LT(sent.load(), 20'000'000u) << "the body was not read through";
}

TEST_F(CappedDownload, ATransferCutShortGivesTheClientsOwnText) {
    auto cut = get("/cut/100000");
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("90000 bytes remaining"), std::string::npos) << cut.error();
    EXPECT_EQ(cut.error().rfind("impossible : ", 0), std::string::npos) << "an answer had begun";
}

TEST_F(CappedDownload, UnannouncedBodyIsStoppedPastTheLimit) {
    auto exact = get("/chunked/100000");
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), LIMIT);

    sent = 0;
    EXPECT_EQ(get("/chunked/50000000"), tl::unexpected(std::string("trop gros")));
    EXPECT_LT(sent.load(), 25'000'000u) << "the transfer stopped soon after the limit";
}

TEST_F(EngineInstall, AnnouncedLengthOverTheLimitIsRefusedBeforeDownloading) {
    releases.local.server.Get("/huge.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(943'718'401, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            std::string piece(65'536, 'h');
            return sink.write(piece.data(), piece.size());
        });
    });
    releases.answer_release("stenzek/duckstation", 200,
                            Json{{"tag_name", "v1"},
                                 {"assets",
                                  {{{"name", "d-linux.zip"}, {"browser_download_url", releases.url() + "/huge.zip"}}}}}
                                .dump());
    EXPECT_EQ(app.call("install_engine", {{"system", "ps1"}}),
              tl::unexpected(std::string("Fichier anormalement volumineux, installation annulée")));
}

// A disk that fills up while the emulator is written: the run is a real process whose file size
// limit stands in for a full disk.
TEST_F(EngineInstall, AFullDiskLeavesNothingThatCountsAsInstalled) {
    std::string image(2'000'000, 'i');
    releases.publish("hrydgard/ppsspp", "v1", {{"PPSSPP-x86_64.AppImage", image}});
    releases.publish("stenzek/duckstation", "v1",
                     {{"duckstation-linux-x64.zip", fixtures::zip_bytes({{"duckstation-qt", std::string(2'000'000, 'd'),
                                                                          ZipMethod::Deflate, 0100755}})}});
    for (const char* system : {"psp", "ps1"}) {
        std::string command = "bash -c 'ulimit -f 1000; exec " + std::string(KESTROVA_CMD) +
                              " --endpoint github=" + releases.url() + " install_engine \"{\\\"system\\\":\\\"" +
                              system + "\\\"}\"' >/dev/null 2>'" + (home.root() / "err.txt").string() + "'";
        int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1) << system;
        auto error = read_file(home.root() / "err.txt");
        EXPECT_TRUE(error.starts_with(system == std::string("psp") ? "File too large" : "Extraction impossible : "))
            << error;
        EXPECT_FALSE(fs::exists(settings_file)) << system;
        EXPECT_FALSE(fs::exists(engines / system / "kestrova-version.txt")) << system;
        EXPECT_FALSE(fs::exists(engines / system)) << system << ": no half release left, nor the folder made for it";
    }
    EXPECT_FALSE(fs::exists(engines / "psp" / "PPSSPP-x86_64.AppImage")) << "only a temporary file was ever written";
}

}  // namespace
