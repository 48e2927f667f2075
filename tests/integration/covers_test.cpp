// Cover files: downloads against a local image server, imports of local files, and the command
// that sets or clears a game's cover.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "covers.h"
#include "library.h"
#include "local_server.h"
#include "metadata_services.h"
#include "temp_home.h"
#include "test_app.h"

namespace fs = std::filesystem;
using fake::Answer;
using fake::Service;

namespace {

// Each case serves one answer for game id 7 and states what download_cover keeps. The extension
// follows the content type, which may carry parameters, or the address's extension ("A.PNG" gives
// 7.png despite image/jpeg). A capitalised type is refused even with a .png address. A gif is
// stored as .jpg. Empty or oversized bodies, non-200 statuses, non-image types and redirects away
// from http all keep nothing.
TEST(DownloadCover, KeepsOnlyImagesOfAcceptedSize) {
    TempHome home;
    fake::MetadataServices services;
    const std::string image(300, 'P');
    struct Case {
        std::string name;
        Answer answer;
        std::string address_path;
        std::optional<std::string> file;  // the expected file name, nothing when nothing is kept
    } cases[] = {
        {"png with parameter", Answer(200, image, "image/png; charset=binary"), "/c/a", "7.png"},
        {"capitals refused", Answer(200, image, "Image/PNG"), "/c/a.png", std::nullopt},
        {"gif stored as jpg", Answer(200, image, "image/gif"), "/c/a.gif", "7.jpg"},
        {"address decides png", Answer(200, image, "image/jpeg"), "/c/A.PNG", "7.png"},
        {"webp", Answer(200, image, "image/webp"), "/c/a", "7.webp"},
        {"exactly the limit", Answer(200, std::string(covers::MAX_COVER_BYTES, 'x'), "image/jpeg"), "/c/a", "7.jpg"},
        {"one byte over", Answer(200, std::string(covers::MAX_COVER_BYTES + 1, 'x'), "image/jpeg"), "/c/a",
         std::nullopt},
        {"empty body", Answer(200, "", "image/png"), "/c/a", std::nullopt},
        {"not found", Answer(404, image, "image/png"), "/c/a", std::nullopt},
        {"server error", Answer(503, image, "image/png"), "/c/a", std::nullopt},
        {"html page", Answer(200, "<html></html>", "text/html"), "/c/a", std::nullopt},
        {"no content type", Answer(200, image, ""), "/c/a", std::nullopt},
        {"redirect to an image", Answer(302, "", "text/plain", "/img/real.png"), "/c/a", "7.png"},
        {"redirect to a local file", Answer(302, "", "text/plain", "file:///etc/hostname"), "/c/a", std::nullopt},
        {"redirect to another scheme", Answer(302, "", "text/plain", "ftp://127.0.0.1/a.png"), "/c/a", std::nullopt},
    };
    for (const auto& c : cases) {
        // The handler is replaced on every pass, and the fixed /img/real.png path exists only for
        // the redirect case's second request.
        services.on(Service::Image, [&](const fake::Request& request) {
            if (request.path == "/img/real.png") return Answer(200, image, "image/png");
            return c.answer;
        });
        // Each case gets its own folder, named after the case, so a file left by one case can
        // neither satisfy nor spoil another case's emptiness check.
        auto folder = home.root() / "covers" / c.name;
        auto file = covers::download_cover(net::http_client(), services.url() + c.address_path, folder, 7);
        if (!c.file) {
            EXPECT_EQ(file, std::nullopt) << c.name;
            // A refused download may create the folder but must leave nothing in it.
            EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder)) << c.name;
            continue;
        }
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(*file, folder / *c.file) << c.name;
        // For the redirect, the stored bytes come from /img/real.png, not from the 302's empty
        // body.
        EXPECT_EQ(read_file(*file), c.answer.status == 302 ? image : c.answer.body) << c.name;
    }
}

// The server promises four times the cap and streams it in 64 KiB chunks, while sent tracks how
// far it got. A client that only checked the size after reading everything would let sent reach
// OVERSIZED.
TEST(DownloadCover, StopsAnOversizedAnswerWhileItArrives) {
    TempHome home;
    LocalServer local;
    std::atomic<std::uint64_t> sent{0};
    constexpr std::uint64_t OVERSIZED = 4 * covers::MAX_COVER_BYTES;
    local.server.Get("/huge.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(OVERSIZED, "image/png",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(1 << 16, 'x');
                                     std::size_t n = std::min<std::size_t>(length, chunk.size());
                                     // A failed write means the client has closed the connection,
                                     // and returning false ends the stream.
                                     if (!sink.write(chunk.data(), n)) return false;
                                     sent = offset + n;
                                     return true;
                                 });
    });
    local.start();
    auto folder = home.root() / "covers";
    EXPECT_EQ(covers::download_cover(net::http_client(), local.url() + "/huge.png", folder, 1), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "1.png"));
    // Stopping below half the promised size, which is twice the cap, leaves room for buffering
    // past the cap while still showing that the transfer was cut short.
    EXPECT_LT(sent.load(), OVERSIZED / 2);  // the client hung up long before the end
}

// A file URL, a bare path, an ftp URL and a data URL are each refused. Since the covers folder
// must not exist afterwards, refusal comes before any folder is created.
TEST(DownloadCover, FetchesOnlyWebAddresses) {
    TempHome home;
    auto source = home.write("secret.png", "not for covers");
    auto folder = home.root() / "covers";
    for (std::string address : {"file://" + source.string(), source.string(), std::string("ftp://127.0.0.1/a.png"),
                                std::string("data:image/png;base64,AAAA")})
        EXPECT_EQ(covers::download_cover(net::http_client(), address, folder, 3), std::nullopt) << address;
    EXPECT_FALSE(fs::exists(folder));
}

// Copies are named "<id>-custom.<ext>" with the extension lowercased, so Cover.JPG becomes
// 12-custom.jpg. A jpeg keeps its own spelling and sits beside the jpg rather than replacing it.
TEST(ImportLocalCover, CopiesByExtension) {
    TempHome home;
    auto folder = home.root() / "data" / "covers";
    auto upper = home.write("pics/Cover.JPG", "jpeg bytes");
    auto jpeg = home.write("pics/cover.jpeg", "other bytes");

    EXPECT_EQ(covers::import_local_cover(upper, folder, 12), folder / "12-custom.jpg");
    EXPECT_EQ(covers::import_local_cover(jpeg, folder, 12), folder / "12-custom.jpeg");
    EXPECT_EQ(read_file(folder / "12-custom.jpg"), "jpeg bytes");
    EXPECT_EQ(read_file(folder / "12-custom.jpeg"), "other bytes");

    // A cover imported onto itself keeps its bytes.
    EXPECT_EQ(covers::import_local_cover(folder / "12-custom.jpg", folder, 12), folder / "12-custom.jpg");
    EXPECT_EQ(read_file(folder / "12-custom.jpg"), "jpeg bytes");

    // A newer import of the same extension replaces the copy, not the file a link points to.
    auto elsewhere = home.write("elsewhere.png", "keep me");
    // A symlink sits where the png copy will go. The import must replace the link itself, so
    // elsewhere.png still reads "keep me".
    fs::create_symlink(elsewhere, folder / "12-custom.png");
    auto png = home.write("pics/new.png", "new png");
    EXPECT_EQ(covers::import_local_cover(png, folder, 12), folder / "12-custom.png");
    EXPECT_EQ(read_file(folder / "12-custom.png"), "new png");
    EXPECT_EQ(read_file(elsewhere), "keep me");

    const std::string unsupported = "Format d'image non supporté (png, jpg, webp, gif)";
    // Refused names include no extension, a trailing dot, a dotfile ".png" that has no extension
    // of its own, and a double extension ending in txt.
    for (const char* name : {"pics/cover.bmp", "pics/cover", "pics/cover.", "pics/.png", "pics/cover.png.txt"}) {
        auto source = home.write(name, "x");
        EXPECT_EQ(covers::import_local_cover(source, folder, 13), fail(unsupported)) << name;
    }
    // Bytes that are not valid UTF-8, in both the folder name and the extension, are refused with
    // the same format message.
    EXPECT_EQ(covers::import_local_cover(home.root() / "pics" / "bad\xFF.png" / "x.\xFFpng", folder, 13),
              fail(unsupported));

    // A missing source reports the system's error text, and a directory or a FIFO named .png is
    // refused too.
    EXPECT_EQ(covers::import_local_cover(home.root() / "missing.png", folder, 13), fail("No such file or directory"));
    fs::create_directories(home.root() / "dir.png");
    EXPECT_FALSE(covers::import_local_cover(home.root() / "dir.png", folder, 13));
    EXPECT_EQ(mkfifo((home.root() / "pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(covers::import_local_cover(home.root() / "pipe.png", folder, 13));  // never opened, so never blocks
    // rfind with position 0 is a prefix test: no refused import for game 13 may leave any file
    // starting with "13".
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind("13", 0), std::string::npos) << entry.path();
}

// The system calls read a path up to its first NUL: "secret\0.png" must not pass as a png and
// copy "secret" where the page can show it.
TEST(ImportLocalCover, RefusesAPathThatWouldBeOpenedAsAnother) {
    TempHome home;
    auto folder = home.root() / "covers";
    auto secret = home.write("secret", "not an image");
    // Building the suffix with an explicit length of 5 keeps the NUL inside the string; a plain
    // literal would end at it.
    auto refused = covers::import_local_cover(secret.string() + std::string("\0.png", 5), folder, 3);
    EXPECT_EQ(refused,
              fail("chemin refusé « " + secret.string() + "\\x00.png » : il contient un caractère de contrôle"));
    EXPECT_FALSE(fs::exists(folder / "3-custom.png"));
}

// The cap is inclusive: exactly MAX_COVER_BYTES is copied, while one byte more is refused.
TEST(ImportLocalCover, HasTheSameSizeCapAsADownload) {
    TempHome home;
    auto folder = home.root() / "covers";
    auto at_cap = home.write("pics/exact.png", std::string(covers::MAX_COVER_BYTES, 'p'));
    EXPECT_EQ(covers::import_local_cover(at_cap, folder, 1), folder / "1-custom.png");

    auto over = home.write("pics/over.png", std::string(covers::MAX_COVER_BYTES + 1, 'p'));
    // A sparse file of 3 GiB costs no disk here, and must cost none in the covers folder either.
    auto sparse = home.write("pics/sparse.jpg", "");
    // 3ull << 30 is 3 GiB of length holding no data. It must be refused by its size before any
    // copy could fill the covers folder.
    fs::resize_file(sparse, 3ull << 30);
    for (const auto& source : {over, sparse}) {
        EXPECT_EQ(covers::import_local_cover(source, folder, 2), fail("Fichier trop volumineux : 64 Mio au plus"))
            << source;
    }
    // Neither refused source for game 2 may leave a partial copy behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind("2", 0), std::string::npos) << entry.path();
}

// Every test gets a fresh home, app and database holding one DS game. That game's cover is a
// remote URL and its metadata is marked checked, so a test can tell whether a command touched the
// row.
struct CoverCommand : ::testing::Test {
    TempHome home;
    TestApp app;
    sqlite::Database db = commands::open_db().value();
    std::int64_t game = 0;

    void SetUp() override {
        ASSERT_TRUE(library::insert_game_full(db, (home.root() / "g.nds").string(), engines::types::System::Ds, "G",
                                              std::nullopt, std::nullopt, std::nullopt));
        // The id is read back from the listing, because the insert's result is only checked for
        // success.
        game = library::list_games(db).value().at(0).id;
        ASSERT_TRUE(
            db.execute("UPDATE games SET metadata_checked = 1, cover_path = 'https://x/c.jpg' WHERE id = ?1", {game}));
    }
    // row() reads the game from the database on each call, so assertions see what the command
    // wrote.
    library::Game row() { return library::get_game(db, game).value().value(); }
};

// The picked file is copied into the data directory's covers folder, and that copy's path is both
// returned and stored on the row.
TEST_F(CoverCommand, SetsAndClearsTheCover) {
    auto source = home.write("pick/Box.PNG", "png");
    auto stored = app.call("set_game_cover", {{"gameId", game}, {"path", source.string()}});
    ASSERT_TRUE(stored) << stored.error();
    auto expected = (home.data_dir() / "covers" / (std::to_string(game) + "-custom.png")).string();
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(row().cover_path, expected);
    EXPECT_TRUE(row().metadata_checked);  // a cover set by hand leaves the game checked

    // Clearing with a null path returns null, empties cover_path and marks the game unchecked.
    EXPECT_EQ(app.call("set_game_cover", {{"gameId", game}, {"path", nullptr}}), Json(nullptr));
    EXPECT_EQ(row().cover_path, std::nullopt);
    EXPECT_FALSE(row().metadata_checked);
    EXPECT_TRUE(fs::exists(expected));  // clearing never deletes a file

    EXPECT_EQ(app.call("set_game_cover", {{"gameId", game}}), Json(nullptr));  // an absent path clears too
}

// A refused format returns the import's error and leaves the URL and checked flag set in SetUp
// untouched.
TEST_F(CoverCommand, RefusedImportLeavesTheRowAlone) {
    auto source = home.write("pick/box.bmp", "bmp");
    EXPECT_EQ(app.call("set_game_cover", {{"gameId", game}, {"path", source.string()}}),
              fail("Format d'image non supporté (png, jpg, webp, gif)"));
    EXPECT_EQ(row().cover_path, "https://x/c.jpg");
    EXPECT_TRUE(row().metadata_checked);
}

// The game is looked up before anything is copied, so an unknown id writes no file. Clearing an
// unknown id still returns null.
TEST_F(CoverCommand, AnUnknownGameGetsNoCover) {
    auto source = home.write("pick/box.webp", "webp");
    EXPECT_EQ(app.call("set_game_cover", {{"gameId", 999}, {"path", source.string()}}), fail("Jeu introuvable"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "covers" / "999-custom.webp"));
    EXPECT_EQ(row().cover_path, "https://x/c.jpg");
    EXPECT_EQ(app.call("set_game_cover", {{"gameId", 999}, {"path", nullptr}}),
              Json(nullptr));  // clearing changes nothing
}

}  // namespace
