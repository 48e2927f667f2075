// Installing an emulator from the latest release of its repository: choose the file, download
// it, check its digest, unpack it beside the system's engine folder, make the executable
// runnable, note the release's tag and what it installed, and put the whole in place of the
// engine folder at once.
// The install bodies of the engines that install by themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "engines/find_executable.h"
#include "engines/folder_swap.h"
#include "engines/kept_changes.h"
#include "engines/release_record.h"
#include "engines/systems.h"
#include "util/result.h"

namespace engines {

// Chooses the executable among the files one extraction wrote into the staging folder; answers
// its path relative to that folder.
using Locate = std::function<Result<std::filesystem::path>(const std::filesystem::path& staging,
                                                           const generic::RelativePaths& written)>;

// Unpacks the zip release `body` into a staging folder beside `folder`, finds its executable
// with `locate`, makes it runnable, sets apart what the user changed in `folder`
// (kept_changes.h, noted in `kept`), notes `tag` in the version marker and what it wrote in the
// release records (release_record.h), and only then puts the
// whole in place of `folder`, carrying over the old files the release does not ship (see
// replace_folder, which also says when its `steps` run). Answers the executable's path below
// `folder`. A refused or damaged archive, one without the executable, or any write that fails (a
// full disk) leaves `folder` as it was.
Result<std::filesystem::path> install_zip(std::string_view body, const std::filesystem::path& folder,
                                          const std::string& tag, const Locate& locate, const SwapSteps& steps,
                                          KeptChanges& kept);

// The text a settings record stores for `executable`, the program an install just put in place:
// its own bytes. Refused, so that nothing is stored, when they are not valid UTF-8 (the record
// would name another file) or name no program that exists and can run.
Result<std::string> stored_path_text(const std::filesystem::path& executable);

// Brings a new release that an update finished whole in `ready` (beside `folder`) and did not put
// in place in line with `folder` as it is now: everything in `ready` that the release did not
// write there (the old files carried over then, which the folder may have replaced or removed
// since) is removed, and the release is set apart and noted against `folder` again as the install
// does, so that a file the user changed since keeps its place. `executable` (relative to `ready`)
// is the release's program. What `folder` holds is carried over afterwards by the caller. Must
// hold lock_folder(folder), with the folders of `ready` open to their owner.
Result<void> renew_release(const std::filesystem::path& ready, const std::filesystem::path& folder,
                           const std::filesystem::path& executable);

}  // namespace engines

namespace engines::generic {

inline constexpr std::uint64_t MAX_DOWNLOAD = 943'718'400;  // 900 MiB

// The position of the release file best suited to Linux on x86-64 among `names` (release order):
// a zip naming linux or an AppImage, x86-64 builds preferred, ARM builds never; among equal
// scores the later one. Nothing when no file qualifies.
std::optional<std::size_t> pick_asset(const std::vector<std::string>& names);

// Installs the latest release of the row's repository into `folder` and answers the executable's
// path; `steps` and `kept` as for install_zip. Runs on a worker: it waits on the network.
Result<std::filesystem::path> install(const systems::SystemDef& row, const std::filesystem::path& folder,
                                      const Endpoints& endpoints, const SwapSteps& steps, KeptChanges& kept);

// The tag of the latest release of `repo` ("owner/name").
Result<std::string> latest_tag(std::string_view repo, const Endpoints& endpoints);

}  // namespace engines::generic

namespace engines::melonds {

inline constexpr std::string_view RELEASE_REPO = "melonDS-emu/melonDS";
inline constexpr std::uint64_t MAX_DOWNLOAD = 314'572'800;  // 300 MiB

// Checks the downloaded bytes against the asset's published "sha256:" digest; a missing digest or
// one of another kind is refused like a mismatch.
Result<void> verify_sha256(std::string_view bytes, const std::optional<std::string>& digest);

// Installs the latest DS emulator release into `folder` and answers the executable's path;
// `steps` and `kept` as for install_zip.
Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                      const SwapSteps& steps, KeptChanges& kept);

}  // namespace engines::melonds
