// Content security policy text: parsed into directives, sources added, written back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::csp {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits "a x y; b z" into directives, keeping their order.
std::vector<Directive> parse(std::string_view policy);
std::string render(const std::vector<Directive>& directives);

// The policy with each source appended to the directive (added at the end when missing).
std::string with_sources(std::string_view policy, std::string_view directive,
                         const std::vector<std::string_view>& sources);

}  // namespace shell::csp
