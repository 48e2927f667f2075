// Differential fuzz target for the import reader: on every input, the streaming reader must give
// the records, or the very error text, that reading the whole document first gives. The reference
// parses the text with the strict whole-document parser and reads each element on its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "library_transfer.h"
#include "util/json.h"

namespace {

Result<std::vector<library::Game>> read_whole_document(std::string_view text) {
    Json document = TRY(jsonutil::parse_strict(text));
    if (!document.is_array()) return fail(jsonutil::invalid_type(document, "a sequence"));
    std::vector<library::Game> games;
    for (std::size_t i = 0; i < document.size(); ++i) {
        // One element alone, written back as text: the record rules are the reader's own.
        auto one = library::parse_export("[" + jsonutil::compact(document[i]) + "]");
        if (!one) {
            std::string error = one.error();
            const std::string_view suffix = " at element 0";
            if (!error.ends_with(suffix)) return fail("reference: unexpected error " + error);
            return fail(fmt::format("{} at element {}", error.substr(0, error.size() - suffix.size()), i));
        }
        games.push_back(std::move(one->front()));
    }
    return games;
}

[[noreturn]] void mismatch(std::string_view text, const std::string& streamed, const std::string& whole) {
    std::fprintf(stderr, "input (%zu bytes) read differently\n  streamed: %s\n  whole:    %s\n", text.size(),
                 streamed.c_str(), whole.c_str());
    std::abort();
}

// The deepest nesting of brackets and braces outside strings. Up to a text's first syntax error
// it is the nesting a parser sees.
std::size_t deepest_nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string describe(const Result<std::vector<library::Game>>& read) {
    return read ? fmt::format("{} records", read->size()) : "error: " + read.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto streamed = library::parse_export(text);
    auto whole = read_whole_document(text);
    // An export nests three levels deep: the reader refuses deeper nesting where it opens, unless
    // a problem before it (named as a whole-document read names it) stopped the reading first.
    bool refused_as_deep = !streamed && streamed.error().starts_with("imbrication de plus de 3 niveaux");
    if (deepest_nesting(text) > 3) {
        if (!refused_as_deep && (streamed || whole || streamed.error() != whole.error()))
            mismatch(text, describe(streamed), describe(whole));
        return 0;
    }
    if (refused_as_deep) mismatch(text, describe(streamed), describe(whole));
    if (streamed.has_value() != whole.has_value()) mismatch(text, describe(streamed), describe(whole));
    if (streamed ? *streamed != *whole : streamed.error() != whole.error())
        mismatch(text, describe(streamed), describe(whole));
    return 0;
}
