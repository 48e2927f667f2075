/*
 * Serves three routes on a local server: the latest-release query looked up by repository, a
 * download path that only redirects, and the file path that holds the bytes. publish fills both
 * the release answer and the file map, while answer_release overrides the answer alone. Every
 * route logs the User-Agent under the shared mutex.
 */
#include "release_server.h"

#include <openssl/evp.h>

#include <fmt/format.h>

ReleaseServer::ReleaseServer() {
    local.server.Get(R"(/repos/(.+)/releases/latest)", [this](const httplib::Request& req, httplib::Response& res) {
        // Counted before the lookup, so queries for unknown repositories count too.
        ++release_queries_;
        std::lock_guard lock(mutex_);
        user_agents_.push_back(req.get_header_value("User-Agent"));
        auto it = releases_.find(req.matches[1]);
        if (it == releases_.end()) {
            res.status = 404;
            res.set_content(R"({"message":"Not Found"})", "application/json");
            return;
        }
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
    });
    local.server.Get(R"(/download/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        user_agents_.push_back(req.get_header_value("User-Agent"));
        // No bytes are served here: a client gets them only if it follows the 302 to the same path
        // under /files/.
        res.set_redirect("/files/" + std::string(req.matches[1]), 302);
    });
    local.server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        // Counts every request to this path, including the ones answered 404.
        ++downloads_;
        std::lock_guard lock(mutex_);
        user_agents_.push_back(req.get_header_value("User-Agent"));
        auto it = files_.find(req.matches[1]);
        if (it == files_.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/octet-stream");
    });
    local.start();
}

void ReleaseServer::publish(const std::string& repo, const std::string& tag, const std::vector<ReleaseFile>& files) {
    Json assets = Json::array();
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
        std::string path = repo + "/" + tag + "/" + file.name;
        files_[path] = file.bytes;
        Json asset = {{"name", file.name},
                      {"browser_download_url", url() + "/download/" + path},
                      {"size", file.bytes.size()}};
        if (file.digest) asset["digest"] = *file.digest;
        assets.push_back(asset);
    }
    releases_[repo] = {200, Json{{"tag_name", tag}, {"name", "Release " + tag}, {"assets", assets}}.dump()};
}

void ReleaseServer::answer_release(const std::string& repo, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    releases_[repo] = {status, body};
}

std::vector<std::string> ReleaseServer::user_agents() const {
    std::lock_guard lock(mutex_);
    return user_agents_;
}

std::string ReleaseServer::sha256_digest(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out = "sha256:";
    // SHA-256 yields 32 bytes, so the result is "sha256:" followed by 64 lowercase hex digits.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}
