/*
 * Exercises the command dispatcher from the outside: lookup by exact name, the argument reader
 * `commands::Args` and its error texts, and how `run_command` replies for each `Kind`. Most tests
 * set up a `TempHome` before a `TestApp` and go through `app.call`, whose failed result carries
 * the text a caller sees. The last two hand a locally built `commands::Command` to `run_command`
 * and turn its reply callback into a promise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/dispatcher.h"
#include "tasks.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

// Differing case, a trailing space, the empty name and a name with separators are each refused
// with the same "Command <name> not found" text, while the exact "get_log" succeeds, so lookup
// neither trims nor folds case.
TEST(Dispatcher, NamesMatchExactly) {
    TempHome home;
    TestApp app;
    for (const char* name : {"Get_log", "get_log ", "", "plugin:event|listen"}) {
        auto result = app.call(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), std::string("Command ") + name + " not found");
    }
    EXPECT_TRUE(app.call("get_log"));
}

TEST(Dispatcher, TableNamesAreUnique) {
    std::set<std::string_view> names;
    // `insert(...).second` is false when the name was already seen, so the name streamed on
    // failure is the duplicate.
    for (const auto& row : commands::command_table()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

TEST(Dispatcher, ArgumentErrorsUseTheExactTexts) {
    TempHome home;
    TestApp app;
    // Each error reads "invalid args `<key>` for command `<command>`: <detail>", where the detail
    // names a missing key or gives the JSON type and value found against the one expected: "12",
    // -1 and 1.5 all fail a `usize`, and "yes" and 1 both fail a boolean.
    struct Case {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"log_client_error", Json::object(),
         "invalid args `message` for command `log_client_error`: command log_client_error missing required key message"},
        {"log_client_error",
         {{"message", nullptr}},
         "invalid args `message` for command `log_client_error`: invalid type: null, expected a string"},
        {"get_log",
         {{"lines", "12"}},
         "invalid args `lines` for command `get_log`: invalid type: string \"12\", expected usize"},
        {"get_log",
         {{"lines", -1}},
         "invalid args `lines` for command `get_log`: invalid type: integer `-1`, expected usize"},
        {"get_log",
         {{"lines", 1.5}},
         "invalid args `lines` for command `get_log`: invalid type: floating point `1.5`, expected usize"},
        {"stop_game",
         {{"gameId", 1}, {"force", "yes"}},
         "invalid args `force` for command `stop_game`: invalid type: string \"yes\", expected a boolean"},
        {"stop_game",
         {{"gameId", 1}, {"force", 1}},
         "invalid args `force` for command `stop_game`: invalid type: integer `1`, expected a boolean"},
        {"save_settings", Json::object(),
         "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
    };
    for (const auto& c : cases) {
        auto result = app.call(c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(Args, ReadsEachTypeAndTreatsNullOptionalsAsAbsent) {
    commands::Args args("cmd", {{"gameId", 42},
                                {"big", 9223372036854775807LL},
                                {"neg", -3},
                                {"flag", true},
                                {"tags", {"a", "b"}},
                                {"none", nullptr},
                                {"mixed", {"a", 1}}});
    EXPECT_EQ(*args.i64("gameId"), 42);
    EXPECT_EQ(*args.i64("big"), 9223372036854775807LL);
    EXPECT_EQ(*args.i64("neg"), -3);
    // -3 reads as `i64` but fails as `size`, which takes no negative value.
    EXPECT_FALSE(args.size("neg"));
    EXPECT_TRUE(*args.flag("flag"));
    EXPECT_EQ(*args.texts("tags"), (std::vector<std::string>{"a", "b"}));
    // A key set to null and a missing key both give an empty optional, not an error.
    EXPECT_EQ(*args.optional_i64("none"), std::nullopt);
    EXPECT_EQ(*args.optional_text("absent"), std::nullopt);
    // A list is checked element by element, and the error names the first element that is not a
    // string, here the integer 1.
    EXPECT_EQ(args.texts("mixed").error(),
              "invalid args `mixed` for command `cmd`: invalid type: integer `1`, expected a string");
    // 18446744073709551615, the largest unsigned 64-bit value, is beyond the `i64` maximum that
    // reads back above, so the read fails.
    EXPECT_FALSE(commands::Args("cmd", {{"id", 18446744073709551615ULL}}).i64("id"));
}

TEST(Dispatcher, EveryKindAnswersOnceAndTurnsExceptionsIntoRejections) {
    TempHome home;
    TestApp app;
    for (auto kind : {commands::Kind::Sync, commands::Kind::Async, commands::Kind::Blocking}) {
        commands::Command throwing{"boom", kind, [](App&, const commands::Args&) -> Result<Json> {
                                       throw std::runtime_error("disque plein");
                                   }};
        commands::Command answering{"echo", kind, [](App&, const commands::Args& a) -> Result<Json> {
                                        return Json(TRY(a.text("word")));
                                    }};
        for (auto* command : {&throwing, &answering}) {
            std::promise<Result<Json>> answer;
            // Only the first callback fulfils the promise; a second one is not rejected here but
            // raises the count checked below.
            std::atomic<int> replies = 0;
            commands::run_command(app, *command, {{"word", "salut"}}, [&](Result<commands::Answer> r) {
                if (++replies == 1) answer.set_value(r ? std::move(*r).into_value() : fail(r.error()));
            });
            auto result = answer.get_future().get();
            // Letting the task pool go idle gives a late duplicate reply from a worker time to
            // land before the count is checked.
            app.tasks().wait_idle();
            EXPECT_EQ(replies, 1);
            if (command == &throwing)
                EXPECT_EQ(result.error(), "disque plein");
            else
                EXPECT_EQ(*result, "salut");
        }
    }
}

TEST(Dispatcher, AsyncCommandsDoNotWaitForEachOther) {
    TempHome home;
    TestApp app;
    std::promise<void> release;
    auto released = release.get_future().share();
    commands::Command waiting{"wait", commands::Kind::Blocking,
                              [released](App&, const commands::Args&) -> Result<Json> {
                                  released.wait();
                                  return Json("done");
                              }};
    std::promise<Result<commands::Answer>> first;
    commands::run_command(app, waiting, Json::object(),
                          [&](Result<commands::Answer> r) { first.set_value(std::move(r)); });
    // While the first call is blocked, others still run.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(app.call("secrets_status"));
    release.set_value();
    auto answer = first.get_future().get();
    EXPECT_EQ(*std::move(*answer).into_value(), "done");
}

}  // namespace
