#include "engines/find_executable.h"

#include <algorithm>
#include <system_error>

#include "util/text.h"

namespace engines::generic {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> walk(const fs::path& top, const fs::path& folder,
                             const std::function<bool(const std::string&)>& matches, const RelativePaths* among) {
    // A folder that cannot be read is skipped, not the end of the whole walk.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // symlink_status: a link named like the executable is not the executable, and links to
        // folders are not walked.
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_regular_file(status) && matches(text::path_text(it->path().filename())) &&
            (!among || among->count(it->path().lexically_relative(top))))
            return it->path();
        if (fs::is_directory(status))
            if (auto found = walk(top, it->path(), matches, among)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_first_file(const fs::path& folder, const std::function<bool(const std::string&)>& matches,
                                        const RelativePaths* among) {
    return walk(folder, folder, matches, among);
}

std::optional<fs::path> find_executable(const fs::path& folder, const std::vector<std::string>& names,
                                        const RelativePaths* among) {
    std::vector<std::string> wanted;
    for (const auto& name : names) wanted.push_back(text::ascii_lower(name));
    return find_first_file(
        folder,
        [&](const std::string& name) {
            return std::find(wanted.begin(), wanted.end(), text::ascii_lower(name)) != wanted.end();
        },
        among);
}

}  // namespace engines::generic
