// Turning a path text that came from outside (a backup's manifest, an archive's entry, a setting
// read from a file) into the names that the system calls will be given.
//
// A check made on the text and a write made with the C string it becomes can disagree: "..\0"
// is not "..", but open() reads "..". So such a text is split once, here, into plain names, and
// both the check and every system call use those names, never the text. Two forms: `split`
// refuses anything unusual (an archive's entry names), `split_path` takes a path as the system
// reads it (a path the program wrote itself, which may hold any name a folder can have).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace outside_path {

struct Names {
    bool absolute = false;           // the text began with "/"
    bool names_folder = false;       // the text ended with "/" (an archive's folder entry)
    std::vector<std::string> names;  // each a plain name: no "/", no NUL (and, from `split`, no
                                     // other control character)
};

// The names of `text`. Refused, with a French error that quotes the text with its control
// characters made visible: an empty text, a NUL or another control character anywhere, and a
// component that is empty ("a//b"), "." or "..". A leading "/" and one trailing "/" are the only
// separators that name no component.
Result<Names> split(std::string_view text);

// The names of `text` as a system call reads it: empty and "." components are dropped, and a
// name may hold any byte but "/" and NUL. Refused, with the same kind of error: an empty text, a
// NUL anywhere, a ".." component, and a relative text that names nothing. `names_folder` is set
// when a "/" follows the last name ("a/b/", "a/b/.").
Result<Names> split_path(std::string_view text);

// The path the names make, below "/" when absolute.
std::filesystem::path to_path(const Names& names);

// The text with control characters shown as \xNN, for a log line or an error.
std::string visible(std::string_view text);

}  // namespace outside_path
