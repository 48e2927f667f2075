/*
 * Runs one local HTTP server that sends every GET and POST to handle. handle records the request,
 * then answers with the function registered for the service the path belongs to. The constructor
 * sets the default answers, and on can swap any of them at any time. requests, requests_to and
 * clear read or reset the log. The answer map and the log share one mutex, and answers run outside
 * it.
 */
#include "metadata_services.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "app.h"
#include "util/json.h"

namespace fake {

std::string Request::header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
}

MetadataServices::MetadataServices() {
    answers_[Service::Token] = [](const Request&) {
        return Answer{200, R"({"access_token":"tok-1","expires_in":5000})"};
    };
    answers_[Service::Games] = [](const Request&) { return Answer{200, "[]"}; };
    answers_[Service::TheGamesDb] = [](const Request&) { return Answer{200, R"({"data":{"count":0,"games":[]}})"}; };
    answers_[Service::Libretro] = [](const Request&) { return Answer{404, "", "text/html"}; };
    answers_[Service::Image] = [](const Request&) { return Answer{404, "", "text/html"}; };
    // Both methods and every path share one handler, and the routes are registered before start so
    // the first request already finds them.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    local_.server.Get(R"(/.*)", handler);
    local_.server.Post(R"(/.*)", handler);
    local_.start();
    // A server stopped before its accept loop runs would never notice, and its thread never ends.
    while (!local_.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MetadataServices::point(App& app) const {
    for (const char* name : {"twitch", "igdb", "igdb_images", "thegamesdb", "libretro"})
        app.endpoints().set(name, url());
}

void MetadataServices::on(Service service, std::function<Answer(const Request&)> answer) {
    std::lock_guard lock(mutex_);
    answers_[service] = std::move(answer);
}

Service MetadataServices::service_of(std::string_view path) {
    // The prefixes are checked in this order, so "/thumbs/Named_Boxarts/a.png" counts as libretro
    // and any path matching none of them, such as "/covers/x.jpg", counts as an image.
    if (path.starts_with("/oauth2/token")) return Service::Token;
    if (path.starts_with("/v4/games")) return Service::Games;
    if (path.starts_with("/v1/Games/ByGameName")) return Service::TheGamesDb;
    if (path.find("/Named_Boxarts/") != std::string_view::npos) return Service::Libretro;
    return Service::Image;
}

void MetadataServices::handle(const httplib::Request& req, httplib::Response& res) {
    Request recorded{req.method, req.target, req.path, req.body, {}};
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // Names are lower-cased so header and has_header find "Content-Type" under "content-type",
        // whatever case the client sent.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        recorded.headers.emplace(lower, value);
    }
    std::function<Answer(const Request&)> answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        // The function is copied out under the lock and called after it is released, so a slow
        // answer blocks neither other requests nor on. The constructor set an entry for each of
        // the five services, so this lookup finds one.
        answer = answers_[service_of(req.path)];
    }
    Answer a = answer(recorded);
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.content_type.empty())
        res.body = a.body;  // no Content-Type header at all
    else
        res.set_content(a.body, a.content_type.c_str());
}

std::vector<Request> MetadataServices::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Request> MetadataServices::requests_to(Service service) const {
    std::vector<Request> matching;
    // Copies the log under the lock through requests, then filters the copy without holding it.
    for (auto& r : requests())
        if (service_of(r.path) == service) matching.push_back(r);
    return matching;
}

void MetadataServices::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string igdb_games(const std::vector<std::string>& names) {
    Json games = Json::array();
    for (const auto& name : names) games.push_back({{"name", name}});
    return jsonutil::compact(games);
}

}  // namespace fake
