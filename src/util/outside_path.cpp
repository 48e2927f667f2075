/*
 * Splits outside path texts into plain names at two levels of strictness, both reporting through
 * refused. split strips one leading and one trailing slash, then refuses any empty, "." or ".."
 * name. split_path walks every piece, dropping empty and "." ones. to_path rebuilds a path from
 * the names.
 */
#include "util/outside_path.h"

#include <algorithm>

#include <fmt/format.h>

namespace outside_path {

namespace {

// DEL counts too; bytes from 0x80 up are not control bytes, so UTF-8 names pass.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The error for a refused text, quoting it whole with its control characters made visible.
tl::unexpected<std::string> refused(std::string_view whole, std::string_view why) {
    return fail(fmt::format("chemin refusé « {} » : {}", visible(whole), why));
}

}  // namespace

std::string visible(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (is_control(static_cast<unsigned char>(c)))
            shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        else
            shown += c;
    }
    return shown;
}

Result<Names> split(std::string_view text) {
    // The error quotes the whole text, which the loop below eats as it goes.
    auto refused = [whole = text](std::string_view why) { return outside_path::refused(whole, why); };
    if (text.empty()) return refused("il est vide");
    for (char c : text)
        if (is_control(static_cast<unsigned char>(c))) return refused("il contient un caractère de contrôle");

    Names result;
    if (text.front() == '/') {
        result.absolute = true;
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '/') {
        result.names_folder = true;
        text.remove_suffix(1);
    }
    // "/" names the root: absolute, with no names.
    if (text.empty()) return result.absolute ? Result<Names>(result) : refused("il ne nomme rien");
    while (true) {
        auto slash = text.find('/');
        std::string_view name = text.substr(0, slash);
        // Only one trailing slash was stripped, so "a/b//" ends in an empty name and is refused,
        // like "a//b".
        if (name.empty()) return refused("il contient un élément vide");
        if (name == "." || name == "..") return refused(fmt::format("il contient l'élément « {} »", name));
        result.names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return result;
}

Result<Names> split_path(std::string_view text) {
    if (text.empty()) return refused(text, "il est vide");
    // Unlike split, control characters other than NUL are kept.
    if (text.find('\0') != std::string_view::npos) return refused(text, "il contient un caractère nul");
    Names result;
    result.absolute = text.front() == '/';
    std::size_t start = 0;
    // Running while start <= size visits the empty piece after a final slash; a piece ending at
    // the text's end moves start past it.
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('/', start), text.size());
        std::string_view name = text.substr(start, end - start);
        if (name == "..") return refused(text, "il contient l'élément « .. »");
        if (!name.empty() && name != ".") {
            result.names.emplace_back(name);
            result.names_folder = false;
        } else if (!result.names.empty()) {
            result.names_folder = true;
        }
        start = end + 1;
    }
    // "/" passes with no names; "./" is refused.
    if (!result.absolute && result.names.empty()) return refused(text, "il ne nomme rien");
    return result;
}

std::filesystem::path to_path(const Names& names) {
    std::filesystem::path path = names.absolute ? std::filesystem::path("/") : std::filesystem::path();
    for (const auto& name : names.names) path /= name;
    return path;
}

}  // namespace outside_path
