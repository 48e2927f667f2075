#include "net.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "tasks.h"
#include "util/text.h"

// The root authorities, embedded at build time from Debian's copy of the Mozilla list.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global kestrova_ca_bundle_start\n"
    "kestrova_ca_bundle_start:\n"
    ".incbin \"" KESTROVA_CA_BUNDLE
    "\"\n"
    ".global kestrova_ca_bundle_end\n"
    "kestrova_ca_bundle_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char kestrova_ca_bundle_start[];
extern "C" const char kestrova_ca_bundle_end[];

namespace net {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    const Sink* sink = nullptr;
    const Progress* progress = nullptr;
    CURL* curl = nullptr;
    bool status_checked = false;
    bool error_status = false;
    // The headers of the answer being received (redirects come before the final one).
    const LengthCheck* length_check = nullptr;
    long header_status = 0;
    std::optional<std::uint64_t> announced{};
    bool length_checked = false;
};

// Reads the status line and Content-Length of each answer's headers, so that the length a
// successful answer announces can be refused before its body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            auto digits = line.substr(space + 1, 3);
            std::from_chars(digits.data(), digits.data() + digits.size(), status);
        }
        transfer->header_status = status;
        transfer->announced.reset();
    } else if (line.size() > 15 && text::ascii_iequals(line.substr(0, 15), "content-length:")) {
        auto value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end != value.data()) transfer->announced = length;
    } else if (line == "\r\n" || line == "\n") {
        bool success = transfer->header_status >= 200 && transfer->header_status < 300;
        if (success && !transfer->length_checked && transfer->length_check && *transfer->length_check) {
            transfer->length_checked = true;
            if (!(*transfer->length_check)(transfer->announced)) return 0;
        }
    }
    return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (!transfer->status_checked) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        transfer->error_status = status >= 400;
        transfer->status_checked = true;
    }
    if (transfer->error_status) return bytes;  // an error page is not the file
    if (!(*transfer->sink)(std::string_view(data, bytes))) return 0;
    return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->progress && *transfer->progress)
        (*transfer->progress)(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total));
    return 0;
}

std::unique_ptr<CURL, EasyDeleter> make_handle(const Profile& profile, const std::string& url) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return curl;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Worker threads must never receive SIGALRM/SIGPIPE from the resolver or a closed socket.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(profile.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, std::string(redirect_schemes(url)).c_str());
    // Trust only the built-in authorities: no CA file or folder of the machine is read.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_blob blob{const_cast<char*>(kestrova_ca_bundle_start),
                   static_cast<size_t>(kestrova_ca_bundle_end - kestrova_ca_bundle_start), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    return curl;
}

}  // namespace

std::string awaited_answer(const std::string& url) {
    std::string where = "?";
    CURLU* parsed = curl_url();
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) where = part;
        curl_free(std::exchange(part, nullptr));
        // Only a port the address names itself.
        if (curl_url_get(parsed, CURLUPART_PORT, &part, 0) == CURLUE_OK) where += fmt::format(":{}", part);
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return fmt::format("la réponse de {}", where);
}

std::string_view redirect_schemes(std::string_view url) {
    // Not every download is checked against a digest: once a request is private, a redirect
    // must not let someone on the path swap the answer.
    constexpr std::string_view secure = "https://";
    bool is_secure = url.size() >= secure.size() && text::ascii_iequals(url.substr(0, secure.size()), secure);
    return is_secure ? "https" : "http,https";
}

namespace {

std::string curl_error_text(CURLcode code, const char* buffer) {
    if (buffer && *buffer) return buffer;
    return curl_easy_strerror(code);
}

// Every transfer runs here: the program's end does not wait for an answer from the network.
CURLcode perform_cuttable(CURL* c, const std::string& url) {
    CuttableWait transfer(awaited_answer(url));
    return curl_easy_perform(c);
}

// Runs the request; the HTTP status, or curl's error text.
Result<long> status_of(CURL* c, const std::string& url) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    CURLcode code = perform_cuttable(c, url);
    if (code != CURLE_OK) return fail(curl_error_text(code, error_buffer));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Hands the request's headers and, for a POST, its body to the handle. The header list must
// outlive the transfer.
void set_request(CURL* c, const std::vector<std::string>& headers, const std::string_view* post_body,
                 std::unique_ptr<curl_slist, ListDeleter>& header_list) {
    for (const auto& h : headers) header_list.reset(curl_slist_append(header_list.release(), h.c_str()));
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    if (post_body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    }
}

// Runs a request whose body goes to `sink`; answers the final status. Error bodies never reach
// the sink: an error page is not the file.
Result<long> perform(const Profile& profile, const std::string& url, const std::vector<std::string>& headers,
                     const Sink& sink, const Progress& progress, const LengthCheck* length_check) {
    auto curl = make_handle(profile, url);
    if (!curl) return fail("Impossible d'initialiser le client HTTP");
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    set_request(c, headers, nullptr, header_list);
    Transfer transfer{&sink, &progress, c};
    if (length_check && *length_check) {
        transfer.length_check = length_check;
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (progress) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    return status_of(c, url);
}

// ---- answers read into memory up to a cap: service replies and cover images ----

struct CappedTransfer {
    CURL* curl = nullptr;
    std::size_t max_body = 0;
    const AcceptAnswer* accept = nullptr;
    CappedResponse response;
    bool decided = false;
};

void read_answer_head(CappedTransfer& transfer) {
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* type = nullptr;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_TYPE, &type);
    transfer.response.content_type = type ? type : "";
}

size_t on_capped_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<CappedTransfer*>(user);
    size_t bytes = size * count;
    if (!transfer->decided) {
        transfer->decided = true;
        read_answer_head(*transfer);
        if (*transfer->accept && !(*transfer->accept)(transfer->response.status, transfer->response.content_type)) {
            transfer->response.refused = true;
            return 0;  // stops the transfer
        }
    }
    if (bytes > transfer->max_body - transfer->response.body.size()) {
        transfer->response.over_limit = true;
        return 0;  // stops the transfer before the excess is kept
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

// The one way an answer is read into memory: the body is kept while it arrives and the transfer
// stops as soon as it would grow past `max_body`, so an oversized answer is never held whole.
Result<CappedResponse> capped_request(const Profile& profile, const std::string& url,
                                      const std::vector<std::string>& headers, const std::string_view* post_body,
                                      std::size_t max_body, const AcceptAnswer& accept, bool* answered = nullptr) {
    auto curl = make_handle(profile, url);
    if (!curl) return fail("Impossible d'initialiser le client HTTP");
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    set_request(c, headers, post_body, header_list);
    CappedTransfer transfer{c, max_body, &accept, {}, false};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_capped_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    CURLcode code = perform_cuttable(c, url);
    bool stopped_on_purpose = code == CURLE_WRITE_ERROR && (transfer.response.over_limit || transfer.response.refused);
    if (answered) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        *answered = status != 0;
    }
    if (code != CURLE_OK && !stopped_on_purpose) return fail(curl_error_text(code, error_buffer));
    // An empty body never reached the write callback.
    if (!transfer.decided) {
        read_answer_head(transfer);
        if (accept && !accept(transfer.response.status, transfer.response.content_type))
            transfer.response.refused = true;
    }
    return std::move(transfer.response);
}

Result<Response> request_reply(const Profile& profile, const std::string& url, const std::vector<std::string>& headers,
                               const std::string_view* post_body, bool* answered = nullptr) {
    // Error bodies are kept too (up to the cap): callers may want to read an API's own message.
    auto answer = TRY(capped_request(profile, url, headers, post_body, MAX_REPLY_BYTES, {}, answered));
    bool success = answer.status >= 200 && answer.status <= 299;
    if (answer.over_limit && success) return fail(reply_too_large());
    return Response{answer.status, std::move(answer.body)};
}

}  // namespace

std::string reply_too_large() {
    return fmt::format("Réponse du service trop volumineuse (plus de {} Mio) : lecture abandonnée",
                       MAX_REPLY_BYTES >> 20);
}

Result<Response> HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                 bool* answered) const {
    return request_reply(profile_, url, headers, nullptr, answered);
}

Result<Response> HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                                  std::string_view body) const {
    return request_reply(profile_, url, headers, &body);
}

Result<long> HttpClient::download(const std::string& url, const std::vector<std::string>& headers, const Sink& sink,
                                  const Progress& progress, const LengthCheck& length_check) const {
    return perform(profile_, url, headers, sink, progress, &length_check);
}

HttpClient http_client() { return HttpClient(API_PROFILE); }
HttpClient download_client() { return HttpClient(DOWNLOAD_PROFILE); }

std::string status_error(long status) {
    const char* kind = status >= 500 ? "server error" : "client error";
    const char* reason = "";
    switch (status) {
        case 400: reason = " Bad Request"; break;
        case 401: reason = " Unauthorized"; break;
        case 403: reason = " Forbidden"; break;
        case 404: reason = " Not Found"; break;
        case 429: reason = " Too Many Requests"; break;
        case 500: reason = " Internal Server Error"; break;
        case 502: reason = " Bad Gateway"; break;
        case 503: reason = " Service Unavailable"; break;
        default: break;
    }
    return fmt::format("HTTP status {} ({}{})", kind, status, reason);
}

std::size_t built_in_root_count() { return KESTROVA_CA_ROOT_COUNT; }

Result<long> head(const HttpClient& client, const std::string& url) {
    auto curl = make_handle(client.profile(), url);
    if (!curl) return fail("Impossible d'initialiser le client HTTP");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    return status_of(c, url);
}

Result<CappedResponse> get_capped(const HttpClient& client, const std::string& url, std::size_t max_body,
                                  const AcceptAnswer& accept) {
    return capped_request(client.profile(), url, {}, nullptr, max_body, accept);
}

}  // namespace net
