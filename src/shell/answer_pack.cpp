#include "shell/answer_pack.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace shell::answer_pack {

namespace {

// Level 3 packs a library list about twenty times smaller in a few tens of milliseconds; the
// levels above gain little for several times the work.
constexpr int LEVEL = 3;
// Pieces are compressed side by side on this many threads at most.
constexpr std::size_t MAX_THREADS = 4;

struct Range {
    std::size_t begin, end;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the quote that ends the string whose opening quote is at `open`: a quote ends it
// unless an odd run of backslashes stands before it.
std::optional<std::size_t> string_end(std::string_view text, std::size_t open) {
    for (std::size_t from = open + 1;;) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (!found) return std::nullopt;
        std::size_t quote = static_cast<const char*>(found) - text.data();
        std::size_t backslashes = 0;
        while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

// Runs of whole elements of a top-level list, each at least `piece_bytes` long but the last;
// nothing when the text is not a list of at least one element (or is not well formed).
std::optional<std::vector<Range>> list_pieces(std::string_view text, std::size_t piece_bytes) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    if (last - first < 2 || text[first] != '[' || text[last - 1] != ']') return std::nullopt;
    const std::size_t close = last - 1;
    std::vector<Range> pieces;
    std::size_t start = first + 1, depth = 0;
    bool any = false;
    for (std::size_t i = start; i < close; ++i) {
        char c = text[i];
        if (c == '"') {
            auto end = string_end(text, i);
            if (!end || *end >= close) return std::nullopt;
            i = *end;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return std::nullopt;
            --depth;
        } else if (c == ',' && depth == 0 && i - start >= piece_bytes) {
            pieces.push_back({start, i});
            start = i + 1;
        }
        any = any || !is_space(c);
    }
    if (depth != 0 || !any) return std::nullopt;
    pieces.push_back({start, close});
    return pieces;
}

// Cuts at most `piece_bytes` apart, moved back to the start of a UTF-8 sequence.
std::vector<Range> text_pieces(std::string_view text, std::size_t piece_bytes) {
    std::vector<Range> pieces;
    std::size_t start = 0;
    do {
        std::size_t end = std::min(text.size(), start + piece_bytes);
        std::size_t back = end;
        while (back < text.size() && back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        if (back > start) end = back;
        pieces.push_back({start, end});
        start = end;
    } while (start < text.size());
    return pieces;
}

void put_u32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Each piece with its sizes in front, compressed by one of up to MAX_THREADS threads.
std::vector<std::string> compress_pieces(std::string_view text, const std::vector<Range>& pieces) {
    std::vector<std::string> out(pieces.size());
    auto work = [&](std::size_t first, std::size_t step) {
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(LEVEL), &libdeflate_free_compressor);
        if (!compressor) throw std::bad_alloc();
        for (std::size_t i = first; i < pieces.size(); i += step) {
            std::string_view piece = text.substr(pieces[i].begin, pieces[i].end - pieces[i].begin);
            std::string& packed = out[i];
            packed.resize(8 + libdeflate_deflate_compress_bound(compressor.get(), piece.size()));
            std::size_t size = libdeflate_deflate_compress(compressor.get(), piece.data(), piece.size(),
                                                           packed.data() + 8, packed.size() - 8);
            // The bound is what the compressor promises never to exceed.
            if (size == 0) throw std::logic_error("deflate bound exceeded");
            put_u32(packed.data(), static_cast<std::uint32_t>(size));
            put_u32(packed.data() + 4, static_cast<std::uint32_t>(piece.size()));
            packed.resize(8 + size);
        }
    };
    std::size_t threads = std::clamp<std::size_t>(pieces.size() / 4, 1, MAX_THREADS);
    std::vector<std::future<void>> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.push_back(std::async(std::launch::async, work, t, threads));
    work(0, threads);
    for (auto& helper : helpers) helper.get();
    return out;
}

}  // namespace

Packed pack(std::string_view text, std::size_t piece_bytes) {
    piece_bytes = std::clamp<std::size_t>(piece_bytes, 4, UINT32_MAX / 2);
    Packed packed;
    auto ranges = list_pieces(text, piece_bytes);
    packed.list = ranges.has_value();
    if (!ranges) ranges = text_pieces(text, piece_bytes);
    std::size_t total = 0;
    auto pieces = compress_pieces(text, *ranges);
    for (const auto& piece : pieces) total += piece.size();
    packed.bytes.reserve(total);
    for (const auto& piece : pieces) packed.bytes += piece;
    return packed;
}

}  // namespace shell::answer_pack
