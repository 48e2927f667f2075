// FakeSdk: an Android SDK folder whose tools are shell scripts written by the test. Each tool
// logs its argument vector and answers a recorded output chosen by its arguments.
// ScopedEnv: environment variables set for one test and put back afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FakeSdk {
public:
    explicit FakeSdk(std::filesystem::path root);

    // What a tool prints and returns when its arguments, joined by spaces, equal `args`
    // ("*" matches any arguments). Arguments that match no reply: no output, exit code 0.
    struct Reply {
        Reply(std::string args, std::string out = "", int code = 0, std::string err = "")
            : args(std::move(args)), out(std::move(out)), code(code), err(std::move(err)) {}
        std::string args;
        std::string out;
        int code = 0;
        std::string err;
    };
    // Writes the tool at `relative` below the SDK folder, executable; returns its path.
    std::filesystem::path tool(const std::filesystem::path& relative, const std::vector<Reply>& replies = {});

    std::filesystem::path avdmanager(const std::vector<Reply>& replies = {});
    std::filesystem::path sdkmanager(const std::vector<Reply>& replies = {});
    std::filesystem::path adb(const std::vector<Reply>& replies = {});
    std::filesystem::path emulator(const std::vector<Reply>& replies = {});

    // One line per run, in order: the tool's file name and each argument in brackets,
    // e.g. "adb [-s] [emulator-5554] [emu] [kill]".
    std::vector<std::string> calls() const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::filesystem::path log_;
    int replies_written_ = 0;
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets the variable, or removes it for nothing, until this object goes away.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};
