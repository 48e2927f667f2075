// MetadataServices: one local HTTP server standing in for the five online services of metadata
// and covers (token endpoint, IGDB API, IGDB images, TheGamesDB, libretro thumbnails). It records
// every request it receives and answers each service with a function the test may replace.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "local_server.h"

class App;

namespace fake {

struct Request {
    std::string method;
    std::string target;  // the raw request target: path and query exactly as sent
    std::string path;    // decoded path
    std::string body;
    std::multimap<std::string, std::string> headers;  // names lower-cased

    std::string header(const std::string& lower_name) const;
    bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

struct Answer {
    Answer(int status = 200, std::string body = "", std::string content_type = "application/json",
           std::string location = "")
        : status(status), body(std::move(body)), content_type(std::move(content_type)), location(std::move(location)) {}

    int status;
    std::string body;
    std::string content_type;  // empty: no Content-Type header
    std::string location;      // a redirect's Location
};

enum class Service { Token, Games, TheGamesDb, Libretro, Image };

class MetadataServices {
public:
    // Default answers: a token "tok-1", empty IGDB and TheGamesDB results, no libretro thumbnail,
    // no image.
    MetadataServices();

    std::string url() const { return local_.url(); }
    // Points the five endpoints of the handle at this server.
    void point(App& app) const;

    // Replaces a service's answer; set before the requests it should answer.
    void on(Service service, std::function<Answer(const Request&)> answer);

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(Service service) const;
    void clear();

    // Which service a request path belongs to.
    static Service service_of(std::string_view path);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    LocalServer local_;
    mutable std::mutex mutex_;
    std::map<Service, std::function<Answer(const Request&)>> answers_;  // guarded by mutex_
    std::vector<Request> requests_;                                     // guarded by mutex_
};

// A JSON text of one IGDB game with only a name.
std::string igdb_games(const std::vector<std::string>& names);

}  // namespace fake
