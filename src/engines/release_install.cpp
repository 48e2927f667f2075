#include "engines/release_install.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engines/find_executable.h"
#include "engines/folder_swap.h"
#include "engines/github_release.h"
#include "engines/kept_changes.h"
#include "engines/release_archive.h"
#include "util/files.h"
#include "util/text.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms RUNNABLE = static_cast<fs::perms>(0755);

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The published "sha256:" digest's hexadecimal part; nothing for another kind of digest.
std::optional<std::string_view> sha256_part(const std::optional<std::string>& digest) {
    constexpr std::string_view prefix = "sha256:";
    if (!digest || !std::string_view(*digest).starts_with(prefix)) return std::nullopt;
    return std::string_view(*digest).substr(prefix.size());
}

Result<void> make_runnable(const fs::path& executable) {
    std::error_code ec;
    fs::permissions(executable, RUNNABLE, fs::perm_options::replace, ec);
    if (ec) return fail(ec.message());
    return {};
}

// Written once the release is whole in its new folder: the marker and the records take the old
// folder's place with the rest, so they always name the release beside them. Either one that
// cannot be written fails the install: the old folder's would otherwise be carried over and name
// the older release alone. What the user changed in the old folder is set apart first, so that
// the records note only what the release wrote, and only then is an old entry the release
// replaces by another kind brought in beside it. `earlier` are copies the release set apart
// before, which keep their note.
Result<void> note_release(const fs::path& staging, const fs::path& folder, const std::string& tag,
                          const fs::path& executable, KeptChanges& kept, Copies earlier = {}) {
    kept = TRY(keep_changed_files(staging, folder, executable));
    TRY_VOID(files::replace_file(staging / VERSION_MARKER, tag, 0644));
    earlier.merge(copies_of(kept));
    TRY_VOID(record_release(staging, folder, tag, earlier));
    return keep_replaced_entries(staging, folder, kept);
}

// Removes from `folder/relative` every file and link that `kept` does not name (names relative to
// `folder`), and every folder that this empties. Answers whether it removed anything.
Result<bool> remove_unwritten(const fs::path& folder, const fs::path& relative, const std::set<std::string>& kept) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder / relative, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return fail(ec.message());
    bool removed = false;
    for (const auto& name : names) {
        const fs::path path = relative / name;
        const fs::path place = folder / path;
        if (fs::symlink_status(place, ec).type() == fs::file_type::directory) {
            // A folder the release shipped empty stays; one that held only old files goes with them.
            if (TRY(remove_unwritten(folder, path, kept))) {
                removed = true;
                if (fs::is_empty(place, ec) && !ec) fs::remove(place, ec);
            }
        } else if (!kept.count(path.generic_string())) {
            fs::remove(place, ec);
            removed = true;
        }
        if (ec) return fail(ec.message());
    }
    return removed;
}

}  // namespace

Result<void> renew_release(const fs::path& ready, const fs::path& folder, const fs::path& executable) {
    const auto tag = marker_version(ready);
    if (!tag) return fail("Marqueur de version absent");
    const auto records = read_records(ready);
    const auto written = files_as_written(ready, records, *tag);
    if (!written.count(executable.generic_string())) return fail("Programme absent de la release");
    // The copies the release set beside the user's files keep their note under the shipped name.
    Copies copies = copies_recorded(records, *tag, written);
    // The marker and the records go too: they are written again below, and are not set against the folder's.
    TRY_VOID(remove_unwritten(ready, {}, written));
    KeptChanges kept;
    return note_release(ready, folder, *tag, executable, kept, std::move(copies));
}

Result<fs::path> install_zip(std::string_view body, const fs::path& folder, const std::string& tag,
                             const Locate& locate, const SwapSteps& steps, KeptChanges& kept) {
    auto build = [&](const fs::path& staging) -> Result<fs::path> {
        auto extracted = TRY(extract_zip(body, staging));
        generic::RelativePaths written(extracted.files.begin(), extracted.files.end());
        fs::path executable = TRY(locate(staging, written));
        TRY_VOID(make_runnable(staging / executable));
        TRY_VOID(note_release(staging, folder, tag, executable, kept));
        return executable;
    };
    return replace_folder(folder, build, steps);
}

Result<std::string> stored_path_text(const fs::path& executable) {
    const std::string& bytes = executable.native();
    if (!text::is_valid_utf8(bytes))
        return fail(fmt::format("Installation refusée : le chemin « {} » ne peut pas être enregistré tel quel",
                                text::utf8_escaped(bytes)));
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(executable.c_str(), X_OK) != 0)
        return fail(
            fmt::format("Installation refusée : l'exécutable installé « {} » est introuvable ou ne peut pas être lancé",
                        bytes));
    return bytes;
}

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// An AppImage is written under the name the service gives it, which must stay a plain file name.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !contains(name, "/") &&
           !contains(name, std::string_view("\0", 1));
}

}  // namespace

namespace generic {

std::optional<std::size_t> pick_asset(const std::vector<std::string>& names) {
    static constexpr std::string_view REJECTED[] = {"symbols", "debug", ".pdb",     "source", ".sig",
                                                    ".sha",    ".txt",  ".msi",     ".exe",   ".dmg",
                                                    ".deb",    ".rpm",  ".flatpak", ".7z",    ".tar"};
    std::optional<std::size_t> best;
    int best_score = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = text::ascii_lower(names[i]);
        bool rejected = false;
        for (auto word : REJECTED) rejected = rejected || contains(name, word);
        if (rejected) continue;
        int score;
        if (name.ends_with(".appimage"))
            score = 12;
        else if (name.ends_with(".zip") && contains(name, "linux"))
            score = 8;
        else
            continue;
        if (contains(name, "arm64") || contains(name, "aarch64")) score -= 20;
        if (contains(name, "x64") || contains(name, "x86_64") || contains(name, "amd64")) score += 2;
        if (contains(name, "qt") || contains(name, "sdl")) score += 1;
        // ">=": among equal scores the later file wins.
        if (score > 0 && score >= best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

Result<fs::path> install(const systems::SystemDef& row, const fs::path& folder, const Endpoints& endpoints,
                         const SwapSteps& steps, KeptChanges& kept) {
    if (!row.github_repo)
        return fail(
            fmt::format("{} n'a pas d'installation automatique : télécharge-le depuis {} puis configure son chemin",
                        row.emulator, row.download_page));
    auto release =
        TRY(fetch_latest_release(endpoints.github, *row.github_repo,
                                 {"Impossible de contacter GitHub : {}", "GitHub a refusé la requête : {}"}));
    std::vector<std::string> names;
    for (const auto& asset : release.assets) names.push_back(asset.name);
    auto chosen = pick_asset(names);
    if (!chosen)
        return fail(fmt::format(
            "Aucun fichier d'installation automatique (zip/AppImage) pour {} sur {} : télécharge-le depuis {}",
            row.emulator, "linux", row.download_page));
    const GhAsset& asset = release.assets[*chosen];
    auto body = TRY(download_capped(asset.browser_download_url, MAX_DOWNLOAD,
                                    {"Téléchargement impossible : {}", "Téléchargement refusé : {}",
                                     "Fichier anormalement volumineux, installation annulée"}));
    // The downloaded program will be run: when the release publishes its digest, it must match.
    if (auto expected = sha256_part(asset.digest); expected && !text::ascii_iequals(*expected, sha256_hex(body)))
        return fail(fmt::format("Empreinte SHA-256 de {} invalide : installation refusée", row.emulator));

    TRY_VOID(files::create_folders(folder));
    if (text::ascii_lower(asset.name).ends_with(".appimage")) {
        if (!is_plain_file_name(asset.name))
            return fail(fmt::format("Nom de fichier refusé dans la release : « {} »", asset.name));
        auto build = [&](const fs::path& staging) -> Result<fs::path> {
            TRY_VOID(files::replace_file(staging / asset.name, body, 0755));
            TRY_VOID(make_runnable(staging / asset.name));
            TRY_VOID(note_release(staging, folder, release.tag_name, asset.name, kept));
            return fs::path(asset.name);
        };
        return replace_folder(folder, build, steps);
    }
    auto locate = [&](const fs::path& staging, const RelativePaths& written) -> Result<fs::path> {
        auto found = find_executable(staging, row.executables.to_vector(), &written);
        if (!found)
            return fail(fmt::format(
                "Archive extraite mais exécutable de {} introuvable — la structure de la release a peut-être changé",
                row.emulator));
        return found->lexically_relative(staging);
    };
    return install_zip(body, folder, release.tag_name, locate, steps, kept);
}

Result<std::string> latest_tag(std::string_view repo, const Endpoints& endpoints) {
    // The update check answers with the client's own texts, without prefix.
    auto release = TRY(fetch_latest_release(endpoints.github, repo, {"{}", "{}"}));
    return release.tag_name;
}

}  // namespace generic

namespace melonds {

Result<void> verify_sha256(std::string_view bytes, const std::optional<std::string>& digest) {
    auto expected = sha256_part(digest);
    if (!expected) return fail("Empreinte SHA-256 de melonDS indisponible : installation refusée");
    if (!text::ascii_iequals(*expected, sha256_hex(bytes)))
        return fail("Empreinte SHA-256 de melonDS invalide : installation refusée");
    return {};
}

Result<fs::path> install(const fs::path& folder, const Endpoints& endpoints, const SwapSteps& steps,
                         KeptChanges& kept) {
    constexpr std::string_view PLATFORM = "ubuntu-x86_64";
    auto release = TRY(fetch_latest_release(endpoints.github, RELEASE_REPO,
                                            {"Impossible de contacter GitHub : {}",
                                             "GitHub a refusé la requête (quota ou réseau) : {}"}));
    const GhAsset* asset = nullptr;
    for (const auto& candidate : release.assets)
        if (!asset && contains(candidate.name, PLATFORM)) asset = &candidate;
    if (!asset) return fail(fmt::format("Aucun binaire melonDS trouvé pour {}", PLATFORM));
    auto body =
        TRY(download_capped(asset->browser_download_url, MAX_DOWNLOAD,
                            {"Téléchargement de melonDS impossible : {}", "Téléchargement de melonDS refusé : {}",
                             "L'archive melonDS est anormalement volumineuse, installation annulée"}));
    TRY_VOID(verify_sha256(body, asset->digest));

    TRY_VOID(files::create_folders(folder));
    auto locate = [&](const fs::path& staging, const generic::RelativePaths& written) -> Result<fs::path> {
        std::error_code ec;
        if (written.count("melonDS") && fs::is_regular_file(fs::symlink_status(staging / "melonDS", ec)))
            return "melonDS";
        auto found = generic::find_first_file(
            staging, [](const std::string& name) { return name == "melonDS"; }, &written);
        if (!found)
            return fail(fmt::format(
                "L'archive melonDS a été extraite mais {} est introuvable — la structure de la release a peut-être changé",
                text::path_text(folder / "melonDS")));
        return found->lexically_relative(staging);
    };
    return install_zip(body, folder, release.tag_name, locate, steps, kept);
}

}  // namespace melonds

}  // namespace engines
