// The two URL encodings the metadata services need, written out here so that exactly the bytes
// the services expect are sent: query pairs as application/x-www-form-urlencoded, and one path
// segment percent-encoded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metadata {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" in the given order: ASCII letters, digits and * - . _ unchanged, a blank as +,
// every other byte as %XX (so "filter[platform]" travels as "filter%5Bplatform%5D").
std::string form_urlencoded(const QueryPairs& pairs);

// One URL path segment: controls, non-ASCII bytes, the blank and " # % / < > ? \ ` { } as %XX;
// everything else (letters, digits, - . ( ) , and the like) unchanged.
std::string encode_path_segment(std::string_view segment);

}  // namespace metadata
