// Runs one Android SDK tool to its end and turns a failure into one French text: a hint that says
// what to do, a blank line, then which tool failed, its exit code and what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace android {

// What a tool run does, for the program's end, which waits for neither: a run that only reads (a
// listing, which may wait on the network for minutes) is cut like a network wait; one that writes
// (the SDK's folders, a virtual device, an installed application) is left to finish on its own,
// unharmed by the program's going, and the log says so.
enum class Effect { reads_only, writes };

// The tool's standard output (UTF-8, invalid sequences replaced, not trimmed) when it exits with
// code 0; otherwise the assembled failure text. Its standard input is /dev/null, and its
// JAVA_HOME is replaced by a JDK found on the machine when the program's own has no bin/java.
// Blocks until the tool exits (no time limit): call it on the blocking pool only.
Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                             Effect effect = Effect::writes);

// A JDK folder from the places Android Studio and the common JDK vendors install to, below
// ProgramFiles ("C:\Program Files" when unset): Android Studio's own runtime first, else the
// vendor JDK of the highest major version (17 at least).
std::optional<std::filesystem::path> find_jdk();

// The first run of ASCII digits of a folder name as a number; 0 without one or when too large.
std::uint32_t jdk_major(std::string_view folder_name);

}  // namespace android
