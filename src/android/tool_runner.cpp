#include "android/tool_runner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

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

// Owns one descriptor.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Everything written to a memory file, from its start.
std::string written_to(const Descriptor& file) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(file.fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// A tool that writes (the SDK's folders, a virtual device) is never cut in half, and the program
// does not wait for it either when it ends: the tool finishes on its own. So it leads a group of
// its own (a Ctrl+C in the terminal, or the terminal closing, reaches the program's group only),
// and its output goes to memory files, not to pipes that would break under it — SIGPIPE at its
// next line — once the program has gone.
Result<process::Captured> run_on_its_own(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment, const std::string& name) {
    Descriptor out(::memfd_create("tool-out", MFD_CLOEXEC));
    Descriptor err(::memfd_create("tool-err", MFD_CLOEXEC));
    if (out.fd < 0 || err.fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    process::SpawnOptions options;
    options.environment = environment;
    options.null_input = true;
    options.stdout_fd = out.fd;
    options.stderr_fd = err.fd;
    options.own_process_group = true;
    // Entered before the start: a tool is not started once the end has begun.
    CuttableWait running(fmt::format("la fin de « {} »", name), name);
    auto started = process::spawn(argv, options);
    if (!started) return fail(started.error());
    auto exit = process::wait_for(*started);
    if (!exit) return fail(exit.error());
    return process::Captured{*exit, written_to(out), written_to(err)};
}

// A tool that only reads is cut like a network wait: should the program go first, the tool ends
// at its next write into the broken pipe, having changed nothing.
Result<process::Captured> run_to_read(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                      const std::string& name) {
    CuttableWait reading(fmt::format("la fin de « {} »", name));
    return process::run_and_capture(argv, environment);
}

}  // namespace

Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                             Effect effect) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string name = text::path_text(program.filename());
    auto run = effect == Effect::writes ? run_on_its_own(argv, tool_environment(), name)
                                        : run_to_read(argv, tool_environment(), name);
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
