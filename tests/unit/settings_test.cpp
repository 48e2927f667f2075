/*
 * Tests loading and writing of the settings file and the move of its credentials into a secret
 * store. Loading gives defaults for a missing file, sets aside a copy of one that does not parse,
 * and refuses FIFOs, device links, oversized files and invalid UTF-8. Writing puts all keys in a
 * fixed order with owner-only permissions and leaves no temporary behind. The SettingsFile fixture
 * installs an in-memory store before each test and clears it afterwards, so credentials read or
 * written by the code under test go there.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "secrets.h"
#include "settings.h"
#include "temp_home.h"
#include "temporary_writer.h"

namespace {

// Collects bare entry names, so a test can check that a write left exactly the lock file and
// settings.json in the folder.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A store that keeps entries in memory, or refuses every write.
class MemoryStore final : public SecretStore {
public:
    // When set, every set call fails with the message a keyring gives without a display, so tests
    // see what settings and status do when the store refuses.
    bool refuse = false;
    std::map<std::string, std::string> entries;
    // Counts each get call, whether the key is found or not.
    int lookups = 0;

    std::optional<std::string> get(const std::string& key) override {
        ++lookups;
        auto it = entries.find(key);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
    Result<void> set(const std::string& key, const std::string& value) override {
        if (refuse) return fail("Cannot autolaunch D-Bus without X11 $DISPLAY");
        entries[key] = value;
        return {};
    }
    void remove(const std::string& key) override { entries.erase(key); }
};

// file is the path the settings code reads, as the settings_path assertion in the write test
// confirms.
class SettingsFile : public ::testing::Test {
protected:
    TempHome home;
    MemoryStore store;
    std::filesystem::path file = home.data_dir() / "settings.json";

    // TearDown clears the pointer so no later test reaches this fixture's store once it is
    // destroyed.
    void SetUp() override { secrets::use_store_for_tests(&store); }
    void TearDown() override { secrets::use_store_for_tests(nullptr); }

    // A failed load is recorded as a test failure and gives defaults, so the comparison after it
    // still runs.
    Settings load() {
        auto loaded = settings::load_settings();
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : Settings{};
    }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load(), Settings{});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Nulls keep defaults, unknown keys are skipped even when nested, surrounding whitespace is
// accepted, and an array maps by position: first element to folders, second to dolphin_path.
TEST_F(SettingsFile, ReadsObjectsAndArraysByTheRules) {
    Settings fullscreen;
    fullscreen.fullscreen = true;
    Settings english;
    english.language = "en";
    Settings from_array;
    from_array.folders = {"/games"};
    from_array.dolphin_path = "/bin/dolphin";
    struct Case {
        const char* content;
        Settings expected;
    } cases[] = {
        {"{}", Settings{}},
        {"[]", Settings{}},
        {"{\"fullscreen\": true}", fullscreen},
        {"{\"theme\": null, \"vsync\": null}", Settings{}},
        {"{\"other\": {\"nested\": [1, 2]}, \"language\": \"en\"}", english},
        {" \t\r\n{\"fullscreen\": true}\n\t ", fullscreen},
        {"[[\"/games\"], \"/bin/dolphin\"]", from_array},
    };
    for (const auto& c : cases) {
        home.write(file, c.content);
        EXPECT_EQ(load(), c.expected) << c.content;
        // Content that parses by the rules is never copied aside.
        EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bak")) << c.content;
    }
}

TEST_F(SettingsFile, UnparsableFileIsKeptAsideAndGivesDefaults) {
    // Holds [] followed by 36 nulls: 37 elements, one more than the 36 keys a write produces, so
    // it is refused.
    std::string thirty_seven = "[[]";
    for (int i = 1; i < 37; ++i) thirty_seven += ",null";
    thirty_seven += "]";
    // Each is refused: a null or wrong type for a key, a negative count, 256 for
    // resolution_custom, non-integer numbers such as 1.5 and 1e2, a duplicate key, or text after
    // the value.
    const char* cases[] = {
        "",
        "{\"fullscreen\": null}",
        "{\"folders\": null}",
        "{\"backup_keep\": -1}",
        "{\"resolution_custom\": 256}",
        "{\"speed_limit_percent\": 1.5}",
        "{\"speed_limit_percent\": 1e2}",
        "{\"language\": \"fr\", \"language\": \"en\"}",
        "{\"fullscreen\": true} x",
        "{\"engine_paths\": {\"ps2\": 3}}",
        "{\"folders\": [\"/a\", 1]}",
        thirty_seven.c_str(),
    };
    for (const char* content : cases) {
        // Removing the last case's copy makes each case prove its own .bak.
        std::filesystem::remove(home.data_dir() / "settings.json.bak");
        home.write(file, content);
        EXPECT_EQ(load(), Settings{}) << content;
        EXPECT_EQ(read_file(home.data_dir() / "settings.json.bak"), content);
        EXPECT_EQ(read_file(file), content) << "the damaged file stays until the next write";
    }
}

// Invalid UTF-8 is an error, not a parse failure: nothing is copied aside, and update_settings
// refuses to write, so the file keeps its bytes.
TEST_F(SettingsFile, UnreadableFileIsAnErrorAndIsLeftAlone) {
    home.write(file, "{\"theme\": \"\xff\"}");
    auto loaded = settings::load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bak"));
    EXPECT_FALSE(settings::update_settings([](Settings& s) { s.fullscreen = true; }));
    EXPECT_EQ(read_file(file), "{\"theme\": \"\xff\"}");

    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    loaded = settings::load_settings();
    ASSERT_FALSE(loaded);
    // A folder at the path gives the system's error text.
    EXPECT_EQ(loaded.error(), "Is a directory");
}

// A settings file that is a FIFO or leads to an endless device must neither freeze the start-up
// nor fill the memory; what a killed write left beside it goes, and nothing else.
TEST_F(SettingsFile, HostileFilesAreRefusedAndLinksNeverFollowedOnWrite) {
    std::filesystem::create_directories(home.data_dir());
    // Reading a FIFO with no writer would block, so it must be refused before it is opened for
    // reading.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto loaded = settings::load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Ce n'est pas un fichier ordinaire : choisis un fichier");

    std::filesystem::remove(file);
    // The link leads to an endless device; it is refused as not being an ordinary file rather than
    // read without end.
    std::filesystem::create_symlink("/dev/zero", file);
    loaded = settings::load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Ce n'est pas un fichier ordinaire : choisis un fichier");

    std::filesystem::remove(file);
    // The theme alone is 1 MiB plus one byte, so the file passes the 1 MiB limit and is refused
    // without a .bak.
    home.write(file, "{\"theme\": \"" + std::string((1 << 20) + 1, 'x') + "\"}");
    loaded = settings::load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Fichier trop volumineux : 1 Mio au plus");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bak"));

    // Beside the file, the copy a killed write left (credentials included) goes at the next
    // write, and one that a living writer holds stays. A link under a temporary file's name is
    // not ours: it is neither followed nor removed.
    std::filesystem::remove(file);
    auto victim = home.write("victim.txt", "precious");
    // The name follows the temporary pattern, but the entry is a link to victim.txt.
    const auto planted = home.data_dir() / ".kestrova-tmp-Link01";
    std::filesystem::create_symlink(victim, planted);
    TemporaryWriter killed(home.data_dir(), "{\"igdb_client_secret\": \"s3cret\"}");
    TemporaryWriter living(home.data_dir(), "{\"theme\": \"light\"}");
    // killed's temporary now belongs to no living writer, while living's still does.
    killed.kill();
    home.write(file, "not json");
    EXPECT_EQ(load(), Settings{});  // the damaged file is copied aside
    // This write is what removes the killed writer's leftover, which holds a secret.
    ASSERT_TRUE(settings::update_settings([](Settings& s) { s.fullscreen = true; }));
    EXPECT_FALSE(std::filesystem::exists(killed.path()));
    EXPECT_EQ(read_file(living.path()), "{\"theme\": \"light\"}");
    EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(home.data_dir() / "settings.json.bak"), "not json");
    EXPECT_TRUE(load().fullscreen);
}

// The write runs with the lock from lock_settings held; it puts folders first and bios_dirs last,
// writes unset paths as null with two-space indents, and survives a round trip through
// read_settings_from.
TEST_F(SettingsFile, WriteHasAll36KeysInOrderPrivateAndLeavesNoTemporary) {
    Settings s;
    s.folders = {"/games"};
    s.resolution_custom = 3;
    s.gamepad_deadzone = 0.25;
    s.engine_paths = {{"ps2", "/bin/pcsx2"}};
    ASSERT_EQ(*settings::settings_path(), file);
    auto lock = settings::lock_settings();
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(settings::write_settings_to(file, s));
    std::string content = read_file(file);
    // These 30 characters cover the opening brace and the whole folders array up to its closing
    // line.
    EXPECT_EQ(content.substr(0, 30), "{\n  \"folders\": [\n    \"/games\"\n");
    EXPECT_EQ(content.back(), '}');
    EXPECT_NE(content.find("\"dolphin_path\": null,\n  \"melonds_path\": null"), std::string::npos);
    EXPECT_NE(content.find("\"resolution_custom\": 3,"), std::string::npos);
    EXPECT_NE(content.find("\"bios_dirs\": {}\n}"), std::string::npos);
    auto parsed = Json::parse(content);
    ASSERT_EQ(parsed.size(), 36u);
    EXPECT_EQ(parsed.begin().key(), "folders");
    EXPECT_EQ((--parsed.end()).key(), "bios_dirs");
    EXPECT_EQ(*settings::read_settings_from(file), s);
    // Only the lock file and the settings file remain, so the temporary was renamed or removed.
    EXPECT_EQ(names_in(home.data_dir()), (std::set<std::string>{".settings.json.kestrova-lock", "settings.json"}));
    struct stat info {};
    stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A disk that fills up midway: the write fails as a whole and nothing of it is left behind.
TEST_F(SettingsFile, FailedWriteLeavesTheFileAsItWas) {
    home.write(file, "{\"fullscreen\": true}");
    auto written = [&] {
        // Past 64 bytes a write gets EFBIG, as a full disk gives ENOSPC.
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // With SIGXFSZ ignored, passing the file size limit makes the write fail with EFBIG
        // instead of killing the test process.
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // 64 bytes is far below the size of a full 36-key settings write, so the write stops
        // partway.
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto outcome = settings::update_settings([](Settings& s) { s.auto_scan = true; });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, old_handler);
        // The limit and the handler are restored before outcome is returned, so later tests write
        // normally.
        return outcome;
    }();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(read_file(file), "{\"fullscreen\": true}");
    // The failed write left no temporary beside the file.
    EXPECT_EQ(names_in(home.data_dir()), (std::set<std::string>{".settings.json.kestrova-lock", "settings.json"}));
}

// The first load returns the file's value as written, while the store gets it trimmed and the file
// gets null; an empty value in the file takes the store's value and leaves the store unchanged.
TEST_F(SettingsFile, PlainCredentialsMoveToTheStoreTrimmed) {
    home.write(file, "{\"igdb_client_id\": \"abc \", \"thegamesdb_api_key\": \"\"}");
    store.entries["thegamesdb_api_key"] = "from-store";
    auto first = load();
    EXPECT_EQ(first.igdb_client_id, "abc ");  // as the file had it
    EXPECT_EQ(first.thegamesdb_api_key, "from-store");
    EXPECT_EQ(store.entries["igdb_client_id"], "abc");
    auto on_disk = Json::parse(read_file(file));
    EXPECT_TRUE(on_disk["igdb_client_id"].is_null());
    EXPECT_EQ(load().igdb_client_id, "abc");
    EXPECT_EQ(store.entries["thegamesdb_api_key"], "from-store") << "the store's own value is kept";
}

// A refused write keeps the credential in the file and leaves the file's bytes untouched.
TEST_F(SettingsFile, RefusingStoreLeavesCredentialsInTheFileUntouched) {
    store.refuse = true;
    std::string content = "{\"igdb_client_secret\": \"s3cret\"}";
    home.write(file, content);
    EXPECT_EQ(load().igdb_client_secret, "s3cret");
    EXPECT_EQ(read_file(file), content);
}

// merge returns false here even though it filled the blank field from the store.
TEST(SecretMerge, BlankCredentialTakesTheStoreValueWithoutFlag) {
    MemoryStore store;
    store.entries["igdb_client_id"] = "stored";
    Settings s;
    s.igdb_client_id = "  ";
    EXPECT_FALSE(secrets::merge(s, store));
    EXPECT_EQ(s.igdb_client_id, "stored");
}

// persist counts one write: a2 is stored, the unset key's entry b is erased, and the blank secret
// stores nothing; every credential field is then cleared.
TEST(SecretPersist, ClearedCredentialIsDeletedFromTheStore) {
    MemoryStore store;
    store.entries = {{"igdb_client_id", "a"}, {"thegamesdb_api_key", "b"}};
    Settings s;
    s.igdb_client_id = "a2";
    s.igdb_client_secret = " ";
    EXPECT_EQ(secrets::persist(s, store), 1);
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"igdb_client_id", "a2"}}));
    EXPECT_FALSE(s.igdb_client_id || s.igdb_client_secret || s.thegamesdb_api_key);
    // status checks with a probe write that it removes afterwards, answering vault when writes
    // succeed and file when they are refused.
    EXPECT_EQ(secrets::status(store), "vault");
    EXPECT_FALSE(store.entries.count("probe"));
    store.refuse = true;
    EXPECT_EQ(secrets::status(store), "file");
}

// Without a session bus the keyring finds nothing and refuses writes, so status answers file.
TEST(KeyringWithoutService, AnswersFileAndNothing) {
    TempHome home;  // no session bus
    KeyringStore keyring;
    EXPECT_EQ(keyring.get("igdb_client_id"), std::nullopt);
    EXPECT_FALSE(keyring.set("igdb_client_id", "x"));
    EXPECT_EQ(secrets::status(keyring), "file");
}

TEST(NormalizeFolders, CleansAsDocumented) {
    using V = std::vector<std::string>;
    struct Case {
        V input, expected;
    } cases[] = {
        {{" /games/ ", "/GAMES", "/games/snes", "", "/roms\\"}, {"/games", "/roms"}},
        {{"/", "/games"}, {"/"}},
        {{"/a/b", "/a"}, {"/a"}},
        {{"/games2", "/games"}, {"/games2", "/games"}},
        {{"//", "/x"}, {"/x"}},
        {{"C:\\Games\\", "c:/games/psx"}, {"C:\\Games"}},
        {{"/Jeux/ÉTÉ", "/jeux/été/snes"}, {"/Jeux/ÉTÉ"}},
        {{"/été", "/ÉTÉ"}, {"/été", "/ÉTÉ"}},  // only ASCII case makes duplicates
    };
    // The first input labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(settings::normalize_folders(c.input), c.expected) << c.input[0];
}

}  // namespace
