#include "android/tool_runner.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "tasks.h"
#include "util/process.h"
#include "util/text.h"

extern char** environ;

namespace android {

namespace {

constexpr std::uint32_t kMinimumJdk = 17;

constexpr const char* kJavaHint =
    "Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable "
    "d'environnement JAVA_HOME.";

// The first rule whose text the tool's output contains gives the hint; the order matters when
// an output holds several (a missing Java also makes the licence check fail).
struct HintRule {
    std::string_view trigger;
    const char* hint;
};
constexpr HintRule kHintRules[] = {
    {"JAVA_HOME", kJavaHint},
    {"'java' command could be found", kJavaHint},
    {"UnsupportedClassVersionError", "Java trop ancien : les outils Android exigent un JDK 17 ou plus récent."},
    {"not accepted",
     "Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android Studio."},
};
const char* const kGenericHint =
    "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).";

const char* const kVendorFolders[] = {"Microsoft", "Eclipse Adoptium", "Java", "Zulu", "Amazon Corretto", "BellSoft"};

bool has_java(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / "bin" / "java", ec);
}

std::optional<std::string> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The program's environment for one tool: its JAVA_HOME kept when it holds a Java, otherwise a
// JDK found on the machine, otherwise none at all so that a broken value cannot mislead the tool.
std::vector<std::string> tool_environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);

    const char* java_home = std::getenv("JAVA_HOME");
    if (java_home && has_java(java_home)) return environment;

    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("JAVA_HOME="); });
    if (auto jdk = find_jdk()) environment.push_back("JAVA_HOME=" + jdk->string());
    return environment;
}

std::string failure_text(const std::string& program, const process::Captured& run) {
    std::string detail =
        text::trim(text::trim(text::utf8_lossy(run.out)) + "\n" + text::trim(text::utf8_lossy(run.err)));
    const char* hint = kGenericHint;
    for (const auto& rule : kHintRules) {
        if (detail.find(rule.trigger) != std::string::npos) {
            hint = rule.hint;
            break;
        }
    }
    std::string code = run.exit.exited_normally ? std::to_string(run.exit.code) : "inconnu";
    return fmt::format("{}\n\n{} a échoué (code {}) :\n{}", hint, program, code,
                       detail.empty() ? "(aucune sortie)" : detail);
}

}  // namespace

Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                             Effect effect) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<CuttableWait> reading;
    if (effect == Effect::reads_only)
        reading.emplace(fmt::format("la fin de « {} »", text::path_text(program.filename())));
    auto run = process::run_and_capture(argv, tool_environment());
    reading.reset();
    if (!run) return fail(fmt::format("Échec d'exécution de {} : {}", text::path_text(program), run.error()));
    if (run->exit.exited_normally && run->exit.code == 0) return text::utf8_lossy(run->out);
    return fail(failure_text(text::path_text(program), *run));
}

std::optional<std::filesystem::path> find_jdk() {
    std::filesystem::path base = utf8_variable("ProgramFiles").value_or("C:\\Program Files");

    // Android Studio's own runtime is the one its tools were tested with, whatever its version.
    std::vector<std::filesystem::path> studio_runtimes{base / "Android" / "Android Studio" / "jbr"};
    if (auto local = utf8_variable("LOCALAPPDATA"))
        studio_runtimes.push_back(std::filesystem::path(*local) / "Programs" / "Android Studio" / "jbr");
    for (const auto& runtime : studio_runtimes)
        if (has_java(runtime)) return runtime;

    std::optional<std::pair<std::uint32_t, std::filesystem::path>> best;
    for (const char* vendor : kVendorFolders) {
        std::error_code ec;
        std::filesystem::directory_iterator entries(base / vendor, ec);
        for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
            const auto& folder = entries->path();
            std::uint32_t major = jdk_major(text::path_text(folder.filename()));
            if (major < kMinimumJdk || !has_java(folder)) continue;
            std::pair candidate{major, folder};
            if (!best || *best < candidate) best = std::move(candidate);
        }
    }
    if (!best) return std::nullopt;
    return best->second;
}

std::uint32_t jdk_major(std::string_view folder_name) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto first = std::find_if(folder_name.begin(), folder_name.end(), is_digit);
    auto last = std::find_if_not(first, folder_name.end(), is_digit);
    if (first == last) return 0;
    std::uint32_t major = 0;
    auto [end, error] = std::from_chars(&*first, &*first + (last - first), major);
    return error == std::errc() ? major : 0;
}

}  // namespace android
