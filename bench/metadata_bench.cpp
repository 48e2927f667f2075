// Enrichment benchmark: a run over 2,000 unchecked games against local stand-ins of the services
// that answer at once (IGDB finds every game with a cover; the image server serves a small PNG),
// compared with a plain loop that sends the same number of HTTP requests to the same server. The
// difference is what the run itself costs: JSON, cover files and the database.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "library.h"
#include "metadata/enrichment.h"
#include "metadata_services.h"
#include "net.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using fake::Answer;
using fake::Service;

constexpr int GAMES = 2'000;

class QuietApp final : public App {
public:
    void emit(const std::string&, const Json&) override {}
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

bool fill_library(const TempHome& home) {
    auto db = commands::open_db();
    if (!db) return false;
    auto done = sqlite::in_one_commit<void>(*db, [&]() -> Result<void> {
        for (int i = 0; i < GAMES; ++i) {
            auto path = home.root() / "games" / fmt::format("Game {} (USA).sfc", i);
            TRY(library::insert_game_full(*db, path.string(), engines::types::System::Snes, path.stem().string(),
                                          std::nullopt, std::nullopt, std::nullopt));
        }
        return {};
    });
    return static_cast<bool>(done);
}

// Plain GET requests of the same small image, one after the other, through the same client profile.
double bare_requests(const std::string& url, std::size_t count) {
    auto client = net::http_client();
    auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        auto response = client.get(url);
        if (!response || response->status != 200) std::fprintf(stderr, "bare request failed\n");
    }
    return elapsed_ms(started);
}

}  // namespace

int main() {
    TempHome home;
    home.write(home.data_dir() / "settings.json", R"({"igdb_client_id":"id","igdb_client_secret":"secret"})");
    if (!fill_library(home)) return 1;

    fake::MetadataServices services;
    const std::string png(2'048, 'p');
    services.on(Service::Games, [](const fake::Request& request) {
        std::string name = request.body.substr(8, request.body.find('"', 8) - 8);
        return Answer(200,
                      fmt::format(R"([{{"name":"{}","cover":{{"image_id":"{}"}},"first_release_date":946684800,)"
                                  R"("summary":"A game.","genres":[{{"name":"Platform"}}],)"
                                  R"("involved_companies":[{{"developer":true,"company":{{"name":"Studio"}}}}]}}])",
                                  name, name.size()));
    });
    services.on(Service::Image, [&](const fake::Request&) { return Answer(200, png, "image/png"); });
    QuietApp app;
    services.point(app);

    std::printf("enrichment benchmark: %d games, every one found with a cover\n", GAMES);
    // Each figure is the faster of two measurements, interleaved, so that a burst of load on the
    // machine does not decide the ratio.
    double run = 0, bare = 0;
    std::size_t requests = 0;
    for (int round = 0; round < 2; ++round) {
        if (round > 0 && !commands::open_db()->execute("UPDATE games SET metadata_checked = 0")) return 1;
        services.clear();
        auto started = std::chrono::steady_clock::now();
        auto result = metadata::enrich_missing_metadata(app);
        double this_run = elapsed_ms(started);
        if (!result || result->updated != static_cast<std::uint64_t>(GAMES)) {
            std::fprintf(stderr, "run failed: %s\n", result ? "not every game was updated" : result.error().c_str());
            return 1;
        }
        requests = services.requests().size();
        double this_bare = bare_requests(services.url() + "/covers/plain.png", requests);
        run = round == 0 ? this_run : std::min(run, this_run);
        bare = round == 0 ? this_bare : std::min(bare, this_bare);
    }

    std::printf("  requests sent by one run: %zu\n", requests);
    std::printf("  (a) the same number of bare requests: %8.1f ms   %.3f ms per game\n", bare, bare / GAMES);
    std::printf("  (b) enrichment run:                   %8.1f ms   %.3f ms per game   ratio %.2f (target <= 2)\n", run,
                run / GAMES, run / bare);
    return 0;
}
