// The two HTTP client profiles every network call of the program goes through: API calls (30 s in
// all) and downloads (900 s in all), both 10 s to connect. TLS is checked against a built-in set of
// public root authorities, never the machine's certificate store. Every transfer is a wait the
// program's end may cut (see CuttableWait).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace net {

struct Profile {
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds total_timeout;
};

inline constexpr Profile API_PROFILE{std::chrono::seconds(10), std::chrono::seconds(30)};
inline constexpr Profile DOWNLOAD_PROFILE{std::chrono::seconds(10), std::chrono::seconds(900)};

struct Response {
    long status = 0;
    std::string body;
};

// Called with each received chunk; return false to abort the transfer.
using Sink = std::function<bool(std::string_view chunk)>;
// Called with (bytes received, total bytes or 0 when unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
// Called once with the length a successful answer announces (nothing when it announces none),
// after its headers and before any of its body is read; return false to abort the transfer.
using LengthCheck = std::function<bool(std::optional<std::uint64_t> announced)>;

// The most a service's reply may hold: replies are read whole into memory before they are parsed,
// so a runaway or hostile answer must not take the program's memory with it.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t(4) << 20;  // 4 MiB

// The error of a successful reply longer than MAX_REPLY_BYTES.
std::string reply_too_large();

class HttpClient {
public:
    explicit HttpClient(Profile profile) : profile_(profile) {}

    // Sends a request and reads its body while it arrives, up to MAX_REPLY_BYTES. Fails when no
    // answer arrived (connection, time-out, TLS), and with reply_too_large() when a successful
    // (2xx) answer grows past the cap: the transfer is stopped there. The body of another status
    // is only cut at the cap; such an answer is a Response like any other. `answered`, when given,
    // tells a failure that came once the answer had begun (its body cut off or too large) from
    // one where no answer came.
    Result<Response> get(const std::string& url, const std::vector<std::string>& headers = {},
                         bool* answered = nullptr) const;
    Result<Response> post(const std::string& url, const std::vector<std::string>& headers, std::string_view body) const;

    // Streams the body into `sink`; answers the status. Error statuses do not reach the sink.
    Result<long> download(const std::string& url, const std::vector<std::string>& headers, const Sink& sink,
                          const Progress& progress = {}, const LengthCheck& length_check = {}) const;

    const Profile& profile() const { return profile_; }

private:
    Profile profile_;
};

HttpClient http_client();
HttpClient download_client();

// The text for an error status, e.g. "HTTP status client error (404 Not Found)".
std::string status_error(long status);

// What a transfer from `url` waits for, as the log of the program's end says it: "la réponse de
// api.igdb.com" (the host and a port the address names; nothing else of the address).
std::string awaited_answer(const std::string& url);

// The schemes a redirect may lead to from `url`: an https request never continues over http.
std::string_view redirect_schemes(std::string_view url);

// How many root authorities are built in.
std::size_t built_in_root_count();

// HEAD request through a client's profile: the final status, or the transfer's error text.
Result<long> head(const HttpClient& client, const std::string& url);

// A GET whose body is kept only up to a size limit.
struct CappedResponse {
    long status = 0;
    std::string content_type;  // the final answer's Content-Type, empty when it had none
    std::string body;          // at most `max_body` bytes
    bool over_limit = false;   // the answer was longer: the transfer was stopped, `body` is partial
    bool refused = false;      // `accept` said no before the body: nothing was read
};

// Decides, once the final status and content type are known, whether the body is wanted.
using AcceptAnswer = std::function<bool(long status, std::string_view content_type)>;

// GET that streams the body and stops the transfer as soon as it grows past `max_body` bytes,
// so an oversized answer is never held in memory. Fails only when no answer arrived.
Result<CappedResponse> get_capped(const HttpClient& client, const std::string& url, std::size_t max_body,
                                  const AcceptAnswer& accept = {});

}  // namespace net
