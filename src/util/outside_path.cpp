#include "util/outside_path.h"

#include <fmt/format.h>

namespace outside_path {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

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
    auto refused = [whole = text](std::string_view why) {
        return fail(fmt::format("chemin refusé « {} » : {}", visible(whole), why));
    };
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
    if (text.empty()) return result.absolute ? Result<Names>(result) : refused("il ne nomme rien");
    while (true) {
        auto slash = text.find('/');
        std::string_view name = text.substr(0, slash);
        if (name.empty()) return refused("il contient un élément vide");
        if (name == "." || name == "..") return refused(fmt::format("il contient l'élément « {} »", name));
        result.names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return result;
}

std::filesystem::path to_path(const Names& names) {
    std::filesystem::path path = names.absolute ? std::filesystem::path("/") : std::filesystem::path();
    for (const auto& name : names.names) path /= name;
    return path;
}

}  // namespace outside_path
