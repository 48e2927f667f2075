/*
 * Edits a content security policy as text: parse splits it at semicolons into named directives
 * with their sources, with_sources adds sources to one directive and creates that directive at the
 * end when it is absent, and render joins the directives back together with "; " between them.
 */
#include "shell/csp.h"

#include <algorithm>
#include <sstream>

namespace shell::csp {

std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the piece after the last semicolon, or the whole text when there is none, be
    // read; a blank piece yields no directive, so "a x;;" gives one directive and an empty policy
    // gives none.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::istringstream words{std::string(policy.substr(start, end - start))};
        Directive directive;
        if (words >> directive.name) {
            for (std::string source; words >> source;) directive.sources.push_back(source);
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return directives;
}

std::string render(const std::vector<Directive>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) text += " " + source;
    }
    return text;
}

std::string with_sources(std::string_view policy, std::string_view name, const std::vector<std::string_view>& sources) {
    auto directives = parse(policy);
    auto found = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (found == directives.end()) {
        directives.push_back({std::string(name), {}});
        found = directives.end() - 1;
    }
    // Sources the directive already has are skipped, so adding 'self' to "script-src 'self'"
    // leaves it unchanged.
    for (auto source : sources)
        if (std::find(found->sources.begin(), found->sources.end(), source) == found->sources.end())
            found->sources.emplace_back(source);
    return render(directives);
}

}  // namespace shell::csp
