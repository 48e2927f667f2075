// The real window's bridge: the embedded page in a real web view, commands through the real
// dispatcher and plug-ins, events from worker threads, the asset scheme and the navigation
// rules. Runs on a virtual display (see with-display).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <thread>

#include "library.h"
#include "shell/crash_report.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/page_reply.h"
#include "shell/window_app.h"
#include "temp_home.h"
#include "util/json.h"

namespace fs = std::filesystem;
using shell::WindowApp;

// Memory that runs out on one thread only: from this size up, allocations there fail as they
// would on a full machine.
thread_local std::size_t refuse_allocations_from = SIZE_MAX;

void* operator new(std::size_t size) {
    if (size >= refuse_allocations_from) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// Not inlined, so that the compiler does not take the free() for a mismatch with new.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TempHome* home = nullptr;
WindowApp* app = nullptr;

template <class Pred>
bool pump_until(Pred done, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs an async function body in the page with `input` (a JSON text) and returns the JSON its
// returned text holds.
Json run_in_page(const std::string& body, const Json& input = Json::object()) {
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "input", "s", jsonutil::compact(input).c_str());
    webkit_web_view_call_async_javascript_function(
        app->web_view, body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out.text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                out.text = Json({{"script_error", error ? error->message : "?"}}).dump();
                if (error) g_error_free(error);
            }
            out.done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; }));
    auto parsed = jsonutil::parse_strict(outcome.text);
    return parsed ? *parsed : Json(outcome.text);
}

// The page's own invoke: {ok, value} or {ok: false, type, error}.
Json invoke(const std::string& name, const Json& args = Json::object()) {
    return run_in_page(R"(
        const call = JSON.parse(input);
        try {
            return JSON.stringify({ok: true, value: await window.__KESTROVA_IPC__.invoke(call.name, call.args)});
        } catch (e) {
            return JSON.stringify({ok: false, type: typeof e, error: e});
        })",
                       Json{{"name", name}, {"args", args}});
}

Json rejection(const std::string& text) { return Json{{"ok", false}, {"type", "string"}, {"error", text}}; }

}  // namespace

TEST(Bridge, CommandsReachTheDispatcherAndRejectionsArriveAsPlainText) {
    EXPECT_EQ(invoke("get_log", {{"lines", 5}}), (Json{{"ok", true}, {"value", ""}}));
    EXPECT_EQ(invoke("nope"), rejection("Command nope not found"));
    auto mistyped = invoke("get_log", {{"lines", "cinq"}});
    EXPECT_EQ(mistyped["type"], "string");
    EXPECT_EQ(mistyped["error"].get<std::string>().rfind("Error", 0), std::string::npos);

    EXPECT_EQ(invoke("log_client_error", {{"message", "boum @ app.js:3"}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_NE(read_file(home->data_dir() / "kestrova.log").find("[UI-ERROR] boum @ app.js:3"), std::string::npos);
}

// The monitors come from GTK on the main loop while the command waits on a worker; xrandr gives
// the rate of the display's one mode.
TEST(Bridge, DisplayInfoListsTheWindowsMonitors) {
    auto answer = invoke("display_info");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const auto& monitors = answer["value"]["monitors"];
    ASSERT_EQ(monitors.size(), 1u) << answer.dump();
    EXPECT_EQ(monitors[0]["width"], 1600);
    EXPECT_EQ(monitors[0]["height"], 1000);
    EXPECT_EQ(monitors[0]["scale_factor"], 1.0);
    EXPECT_TRUE(monitors[0]["refresh_hz"].is_number()) << answer.dump();
    EXPECT_EQ(answer["value"]["max_refresh_hz"], monitors[0]["refresh_hz"]);
}

TEST(Bridge, PluginCommandsAreCheckedAgainstThePermissionTable) {
    EXPECT_EQ(invoke("plugin:app|version"), (Json{{"ok", true}, {"value", "0.9.0"}}));
    EXPECT_EQ(invoke("plugin:window|set_size",
                     {{"label", "main"}, {"value", {{"Logical", {{"width", 1000}, {"height", 700}}}}}}),
              (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke("plugin:window|title")["value"], "Kestrova");
    for (const char* refused : {"plugin:window|close", "plugin:window|set_position", "plugin:process|exit"}) {
        auto answer = invoke(refused);
        EXPECT_EQ(answer["ok"], false) << refused;
        EXPECT_NE(answer["error"].get<std::string>().find(refused), std::string::npos) << answer;
    }
    auto not_provided = invoke("plugin:menu|new");
    EXPECT_EQ(not_provided["ok"], false);
    EXPECT_NE(not_provided["error"].get<std::string>().find("plugin:menu|new"), std::string::npos);
}

TEST(Bridge, EventsFromWorkerThreadsArriveAsJsonValues) {
    auto subscribed = run_in_page(R"(
        window.__events = [];
        const id = window.__KESTROVA_IPC__.registerCallback((m) => window.__events.push(m));
        const eventId = await window.__KESTROVA_IPC__.invoke('plugin:event|listen',
            {event: 'scan-progress', target: {kind: 'Any'}, handler: id});
        return JSON.stringify(eventId);)");
    ASSERT_TRUE(subscribed.is_number()) << subscribed;

    const std::string tricky = "Zelda \"Ocarina\" </script><script>alert(1)</script> 'été'\\n\u2028.iso";
    std::thread worker([&] { app->emit("scan-progress", Json{{"count", 20}, {"file", tricky}}); });
    worker.join();
    app->emit("game-started", Json{{"game_id", 1}});  // nobody listens to this one
    Json events;
    ASSERT_TRUE(pump_until([&] {
        events = run_in_page("return JSON.stringify(window.__events);");
        return events.is_array() && !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "scan-progress");
    EXPECT_EQ(events[0]["id"], subscribed);
    EXPECT_EQ(events[0]["payload"], (Json{{"count", 20}, {"file", tricky}}));

    EXPECT_EQ(invoke("plugin:event|unlisten", {{"event", "scan-progress"}, {"eventId", subscribed}})["ok"], true);
    app->emit("scan-progress", Json{{"count", 40}, {"file", "x"}});
    pump_until([] { return false; }, 0.5);
    EXPECT_EQ(run_in_page("return JSON.stringify(window.__events.length);"), 1);
}

TEST(Bridge, AsyncRepliesFromWorkersReachThePage) {
    // The updater's check runs on a worker and answers from there.
    httplib::Server server;
    server.Get("/gh/Kestrova/releases/latest/download/latest.json", [](const httplib::Request&,
                                                                       httplib::Response& res) {
        res.set_content(
            R"({"version":"1.0.0","notes":"Notes","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/k","signature":"x"}}})",
            "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    app->endpoints().set("releases", "http://127.0.0.1:" + std::to_string(port));
    auto answer = invoke("plugin:updater|check");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"]["version"], "1.0.0");
    EXPECT_EQ(answer["value"]["currentVersion"], "0.9.0");
    EXPECT_EQ(answer["value"]["body"], "Notes");
    server.stop();
    serving.join();
}

TEST(Bridge, AnswersWrittenAsJsonTextArriveAsValues) {
    // list_games answers with the JSON text it wrote itself rather than a value.
    const std::string title = "<b>\"Été\"</b>\n\u202e \xf0\x9f\x8e\xae";
    {
        auto db = commands::open_db();
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(
            library::insert_game_full(*db, "/games/bridge.gba", engines::types::System::Gba, title, {}, {}, {}));
    }
    auto answer = invoke("list_games");
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_EQ(answer["value"].size(), 1u) << answer;
    EXPECT_EQ(answer["value"][0]["title"], title);
    EXPECT_EQ(answer["value"][0]["tags"], Json::array());
}

// A long answer is read by the page from its own scheme, once; a second read of the same path
// finds nothing.
TEST(Bridge, LongAnswersAreReadOnceFromThePagesOwnScheme) {
    {
        auto db = commands::open_db();
        ASSERT_TRUE(db) << db.error();
        for (int i = 0; i < 600; ++i) {
            std::string title = "Une très longue aventure au titre interminable, épisode " + std::to_string(i);
            ASSERT_TRUE(library::insert_game_full(*db, "/games/long-" + std::to_string(i) + ".gba",
                                                  engines::types::System::Gba, title, {}, {}, {}));
        }
    }
    auto answer = run_in_page(R"(
        const reads = [];
        const plainFetch = window.fetch;
        window.fetch = (at, ...rest) => { reads.push(at); return plainFetch(at, ...rest); };
        try {
            const games = await window.__KESTROVA_IPC__.invoke('list_games');
            let again = 'no second read';
            if (reads.length === 1) {
                const response = await plainFetch(reads[0]).catch(() => null);
                again = response?.ok ? 'read twice' : 'refused';
            }
            return JSON.stringify({count: games.length, last: games.at(-1).title, reads: reads.length, again});
        } finally {
            window.fetch = plainFetch;
        })");
    EXPECT_EQ(answer["count"], 601) << answer;
    EXPECT_EQ(answer["last"], "Une très longue aventure au titre interminable, épisode 99");
    EXPECT_EQ(answer["reads"], 1);
    EXPECT_EQ(answer["again"], "refused");
}

TEST(Bridge, AssetSchemeShowsCoversOnlyFromTheAllowedTrees) {
    // A 1 × 1 PNG.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0,    0,    0,    0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0,    0,    0,    1,    0,    0,    0,    1,    8,    6,    0,    0,
                                 0,    0x1f, 0x15, 0xc4, 0x89, 0,    0,    0,    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0,    0x05, 0x00, 0x01, 0xff, 0x5e, 0x8a,
                                 0x7e, 0x2d, 0,    0,    0,    0,    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string bytes(reinterpret_cast<const char*>(png), sizeof png);
    auto inside = home->write(fs::relative(home->data_dir() / "covers" / "7.png", home->root()), bytes);
    auto outside = home->write("elsewhere/7.png", bytes);
    fs::create_symlink(outside, home->data_dir() / "covers" / "escape.png");

    const std::string load = R"(
        const path = JSON.parse(input).path;
        const ok = await new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(true);
            img.onerror = () => resolve(false);
            img.src = 'asset://localhost/' + encodeURIComponent(path);
        });
        return JSON.stringify(ok);)";
    EXPECT_EQ(run_in_page(load, {{"path", inside.string()}}), true);
    EXPECT_EQ(run_in_page(load, {{"path", outside.string()}}), false);
    EXPECT_EQ(run_in_page(load, {{"path", (home->data_dir() / "covers" / "escape.png").string()}}), false);
    EXPECT_EQ(run_in_page(
                  load, {{"path",
                          (home->data_dir() / "covers" / ".." / ".." / ".." / ".." / "elsewhere" / "7.png").string()}}),
              false);
}

TEST(Bridge, ThePageCannotLeaveItsOriginNorOpenWindows) {
    EXPECT_EQ(run_in_page("return JSON.stringify(window.open('kestrova://localhost/index.html') === null);"), true);
    run_in_page("location.href = 'http://127.0.0.1:9/'; return '1';");
    pump_until([] { return false; }, 1.0);
    EXPECT_STREQ(webkit_web_view_get_uri(app->web_view), "kestrova://localhost/index.html");
    EXPECT_EQ(invoke("plugin:app|version")["ok"], true);
}

// Page reloads (the context menu offers one) start the page's callback ids again from 1, so what
// the old page subscribed must not reach the new page's callbacks under the same ids.
TEST(Bridge, AReloadedPageGetsNothingMeantForTheOldPage) {
    auto old_callback = run_in_page(R"(
        const id = window.__KESTROVA_IPC__.registerCallback(() => {});
        await window.__KESTROVA_IPC__.invoke('plugin:event|listen', {event: 'game-started', target: {kind: 'Any'}, handler: id});
        window.__old = true;
        return JSON.stringify(id);)");
    ASSERT_TRUE(old_callback.is_number()) << old_callback;

    webkit_web_view_reload(app->web_view);
    ASSERT_TRUE(pump_until(
        [] {
            return !webkit_web_view_is_loading(app->web_view) &&
                   run_in_page("return JSON.stringify(!!window.__KESTROVA_IPC__ && !window.__old);") == true;
        },
        30));
    // The new page registers callbacks up to the old id; the last one listens to scan-progress.
    auto subscribed = run_in_page(R"(
        const upTo = JSON.parse(input);
        window.__events = [];
        let id = 0;
        while (id < upTo) id = window.__KESTROVA_IPC__.registerCallback((m) => window.__events.push(m.event));
        await window.__KESTROVA_IPC__.invoke('plugin:event|listen', {event: 'scan-progress', target: {kind: 'Any'}, handler: id});
        return JSON.stringify(id);)",
                                  old_callback);
    ASSERT_EQ(subscribed, old_callback);

    app->emit("game-started", Json{{"game_id", 1}});
    app->emit("scan-progress", Json{{"count", 1}});
    Json events;
    ASSERT_TRUE(pump_until([&] {
        events = run_in_page("return JSON.stringify(window.__events);");
        return events.is_array() && events.size() >= 1 && events.back() == "scan-progress";
    }));
    EXPECT_EQ(events, Json::array({"scan-progress"}));
}

// A reference a worker ends up holding (a call's reply captured by a task) is given back by the
// main thread, once its loop runs, never by the worker.
TEST(MainThread, AReferenceDroppedOnAWorkerIsReleasedOnTheMainThread) {
    struct Seen {
        bool finalized = false;
        std::thread::id thread;
    } seen;
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(
        object,
        [](gpointer data, GObject*) {
            auto& out = *static_cast<Seen*>(data);
            out.finalized = true;
            out.thread = std::this_thread::get_id();
        },
        &seen);
    shell::MainThreadRef<GObject, g_object_unref> owner(object);
    std::thread worker([owner = std::move(owner)] {});
    worker.join();
    EXPECT_FALSE(seen.finalized);
    ASSERT_TRUE(pump_until([&] { return seen.finalized; }));
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

namespace {

// Calls made by the page on a handler of the test's own; each one's Reply is the bridge's.
std::optional<commands::Reply> test_reply;

gboolean on_test_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    test_reply = shell::page_reply::make(*app, reply, std::make_shared<std::string>());
    return TRUE;
}

}  // namespace

// However a worker's part of the answer ends, the page hears of it: a preparation that runs out
// of memory rejects the call with its reason, and a Reply dropped unanswered still lets the page
// go on (WebKit answers a released reply with undefined), both on the main thread.
TEST(Bridge, ACallWhoseAnswerFailsOnAWorkerIsStillAnswered) {
    static bool registered = false;
    if (!registered) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(app->web_view);
        g_signal_connect(manager, "script-message-with-reply-received::bridgeTest", G_CALLBACK(on_test_message),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bridgeTest", nullptr);
        registered = true;
    }
    const std::string long_value = "\"" + std::string(20000, 'x') + "\"";
    struct Case {
        const char* what;
        std::function<void(commands::Reply)> on_worker;
        Json page_gets;
    };
    const Case cases[] = {
        {"the preparation runs out of memory",
         [&](commands::Reply reply) {
             auto answer = commands::Answer::json_text(long_value);
             refuse_allocations_from = 4096;
             try {
                 reply(std::move(answer));
             } catch (...) {
                 // the reply must not throw; the page's answer below says what went wrong
             }
             refuse_allocations_from = SIZE_MAX;
         },
         Json{{"value", R"({"ok":false,"error":"Réponse impossible à transmettre à la fenêtre : std::bad_alloc"})"}}},
        {"the reply is dropped unanswered", [](commands::Reply) {}, Json{{"value", nullptr}}},
    };
    for (const auto& c : cases) {
        test_reply.reset();
        run_in_page(R"(
            window.__answer = null;
            window.webkit.messageHandlers.bridgeTest.postMessage('call').then(
                (value) => { window.__answer = {value: value ?? null}; },
                (error) => { window.__answer = {value: error.message}; });
            return '1';)");
        ASSERT_TRUE(pump_until([] { return test_reply.has_value(); })) << c.what;
        std::thread worker(c.on_worker, std::move(*test_reply));
        test_reply.reset();
        worker.join();
        Json answer;
        EXPECT_TRUE(pump_until([&] {
            answer = run_in_page("return JSON.stringify(window.__answer);");
            return !answer.is_null();
        })) << c.what;
        EXPECT_EQ(answer, c.page_gets) << c.what;
    }
}

int main(int argc, char** argv) {
    shell::crash_report::install();
    ::testing::InitGoogleTest(&argc, argv);
    // The folders are the test's own; the D-Bus session is the one with-display made.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved_bus = bus ? bus : "";
    TempHome temp_home;
    home = &temp_home;
    if (!saved_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    GtkApplication* gtk_app = gtk_application_new("com.orvandel.kestrova.bridgetest", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(gtk_app), nullptr, nullptr);
    WindowApp window_app;
    window_app.gtk_app = gtk_app;
    app = &window_app;
    auto created = shell::main_window::create(window_app);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    // The page is ready once its bridge object exists.
    bool ready = pump_until(
        [] {
            return !webkit_web_view_is_loading(app->web_view) &&
                   run_in_page("return JSON.stringify(!!window.__KESTROVA_IPC__);") == true;
        },
        30);
    if (!ready) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    // _Exit skips TempHome's destructor: the scratch home goes here. WebKit's helper processes
    // may still be writing their storage into it, so a refilled folder is removed again.
    for (int attempt = 0; attempt < 20 && std::filesystem::exists(temp_home.root()); ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(temp_home.root(), ignored);
        if (std::filesystem::exists(temp_home.root())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::_Exit(result);  // worker threads and WebKit's own may still run
}
