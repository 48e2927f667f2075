// ReleaseServer: a local stand-in for the release service. It answers the latest release of the
// repositories it was given, and serves their files behind a 302 redirect, as the real service's
// download addresses do. It records the User-Agent of every request.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_server.h"
#include "util/json.h"

struct ReleaseFile {
    std::string name;
    std::string bytes;
    std::optional<std::string> digest = std::nullopt;  // the published "sha256:…" digest, if any
};

class ReleaseServer {
public:
    ReleaseServer();

    // Publishes a release of `repo`; it replaces an earlier one.
    void publish(const std::string& repo, const std::string& tag, const std::vector<ReleaseFile>& files);
    // Answers the release query of `repo` with this status and body instead.
    void answer_release(const std::string& repo, int status, const std::string& body);

    std::string url() const { return local.url(); }
    std::vector<std::string> user_agents() const;
    int downloads() const { return downloads_; }
    int release_queries() const { return release_queries_; }

    // The SHA-256 digest of the bytes in the service's notation.
    static std::string sha256_digest(const std::string& bytes);

    LocalServer local;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> releases_;  // repo -> status, body
    std::map<std::string, std::string> files_;                     // path -> bytes
    std::vector<std::string> user_agents_;
    std::atomic<int> downloads_{0};
    std::atomic<int> release_queries_{0};
};
