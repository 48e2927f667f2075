// Differential fuzz target for the import reader: on every input, the streaming reader must give
// the records, or the very error text, that reading the whole document first gives. The reference
// parses the text with the strict whole-document parser and reads each element on its own.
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

std::string describe(const Result<std::vector<library::Game>>& read) {
    return read ? fmt::format("{} records", read->size()) : "error: " + read.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto streamed = library::parse_export(text);
    auto whole = read_whole_document(text);
    if (streamed.has_value() != whole.has_value()) mismatch(text, describe(streamed), describe(whole));
    if (streamed ? *streamed != *whole : streamed.error() != whole.error())
        mismatch(text, describe(streamed), describe(whole));
    return 0;
}
