/*
 * Builds a fake Android SDK out of shell scripts under the root folder. tool() writes each Reply's
 * output and error text to numbered files under replies/, then writes a script that first appends
 * its file name and its bracketed arguments to calls.log, and then uses a shell case on the
 * space-joined arguments to print one reply and exit with its code. calls() reads that log back.
 * The four named tools are tool() at fixed SDK paths. ScopedEnv keeps each variable's value from
 * before its first set() and puts it back on destruction.
 */
#include "fake_sdk.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_home.h"

namespace {

// Creates the parent folders first, because replies/ and the tool's own folder do not exist until
// something is written there.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Test paths never hold a single quote, so single quotes keep them whole in the script.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

FakeSdk::FakeSdk(std::filesystem::path root) : root_(std::move(root)), log_(root_ / "calls.log") {
    std::filesystem::create_directories(root_);
}

// The shell case takes the first pattern that matches, so a "*" reply placed before a specific one
// hides it; "*" is left unquoted so the shell reads it as a pattern, not as literal text.
std::filesystem::path FakeSdk::tool(const std::filesystem::path& relative, const std::vector<Reply>& replies) {
    auto path = root_ / relative;
    std::string name = path.filename().string();
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "{ printf '%s' " << quoted(name) << "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> "
           << quoted(log_.string()) << "\n"
           << "case \"$*\" in\n";
    for (const auto& reply : replies) {
        // The counter belongs to this FakeSdk, not to the tool, so replies of later tools get new
        // numbers and never overwrite earlier ones.
        auto stem = root_ / "replies" / std::to_string(replies_written_++);
        write_file(stem.string() + ".out", reply.out);
        write_file(stem.string() + ".err", reply.err);
        script << (reply.args == "*" ? "*" : quoted(reply.args)) << ") cat " << quoted(stem.string() + ".out")
               << "; cat " << quoted(stem.string() + ".err") << " >&2; exit " << reply.code << ";;\n";
    }
    // Arguments that match no pattern reach this line and exit with status 0 and no output.
    script << "esac\nexit 0\n";
    write_file(path, script.str());
    // The owner may run and change the script and the group may run it; others get no access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

std::filesystem::path FakeSdk::avdmanager(const std::vector<Reply>& replies) {
    return tool("cmdline-tools/latest/bin/avdmanager", replies);
}
std::filesystem::path FakeSdk::sdkmanager(const std::vector<Reply>& replies) {
    return tool("cmdline-tools/latest/bin/sdkmanager", replies);
}
std::filesystem::path FakeSdk::adb(const std::vector<Reply>& replies) { return tool("platform-tools/adb", replies); }
std::filesystem::path FakeSdk::emulator(const std::vector<Reply>& replies) {
    return tool("emulator/emulator", replies);
}

std::vector<std::string> FakeSdk::calls() const {
    // A tool still running may have written part of its line: only whole lines count.
    std::string content = read_file(log_);
    // Drops whatever follows the last newline: "adb [x]\nem" keeps "adb [x]\n", and a log with no
    // newline at all becomes empty.
    content.erase(content.find_last_of('\n') == std::string::npos ? 0 : content.find_last_of('\n') + 1);
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each name appears once in saved_, holding its value from before the first set(), so any number
// of set() calls on one name undo to that value.
ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set() of a name records the old value; a second set() must not record the
    // first set()'s value as the one to restore.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}
