/*
 * Keeps parked answer texts in one process-wide map keyed by a random path: park stores a text
 * under a fresh path, and take hands it back and erases it, so each path can be read at most once.
 */
#include "shell/parked_answers.h"

#include <fmt/format.h>

#include <map>
#include <random>

namespace shell::parked_answers {

namespace {

std::map<std::string, std::string, std::less<>> parked;  // path → text

std::string fresh_path() {
    static std::random_device device;
    // Four random_device draws, each printed as at least eight hex digits, follow the prefix to
    // make the name.
    return fmt::format("{}{:08x}{:08x}{:08x}{:08x}", PATH_PREFIX, device(), device(), device(), device());
}

}  // namespace

std::string park(std::string text) {
    std::string path = fresh_path();
    parked.emplace(path, std::move(text));
    return path;
}

std::optional<std::string> take(std::string_view path) {
    auto found = parked.find(path);
    if (found == parked.end()) return std::nullopt;
    std::string text = std::move(found->second);
    parked.erase(found);
    return text;
}

void drop_all() { parked.clear(); }

}  // namespace shell::parked_answers
