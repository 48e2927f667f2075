/*
 * Helpers the providers share: status text for messages, credential trimming, reply parsing and
 * the removal of credentials from error texts. without_secrets works in two steps.
 * credential_places finds the parts of a text where a credential can stand, then mask replaces
 * every written form of each given secret with *** inside those parts only, so the message's own
 * words are never altered.
 */
#include "metadata/provider.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "metadata/url_encoding.h"
#include "util/text.h"

namespace metadata {

namespace {

// The standard reason phrases (the IANA HTTP status code registry).
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace

// Zero-padded to three digits: 429 gives "429 Too Many Requests" and 99 gives "099 <unknown status
// code>".
std::string status_text(long status) { return fmt::format("{:03} {}", status, reason_phrase(status)); }

// Callers use the trimmed value, and a value made only of blanks counts as absent, so it never
// reaches a request.
std::optional<std::string> usable_credential(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

namespace {

// A half-open range [begin, end) of the text.
struct Span {
    std::size_t begin, end;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The places of an error text where a credential can stand: an address (the run of non-blank
// characters around "://"), the value of a header that carries one, to the end of its line, and
// an excerpt of a reply that the reader quotes between double quotes (one cut off runs to the
// end). The words of the message itself lie outside them.
std::vector<Span> credential_places(std::string_view text) {
    std::vector<Span> spans;
    // A backslash skips the character after it, so an escaped quote does not end the excerpt. min
    // clamps end, which the skip can push one past the text, and an unclosed quote runs to the
    // end.
    for (auto at = text.find('"'); at != std::string_view::npos;) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end, text.size());
        spans.push_back({at + 1, end});
        at = end < text.size() ? text.find('"', end + 1) : std::string_view::npos;
    }
    // The span grows both ways from :// to the nearest blank or text edge, taking in the scheme,
    // host, path and query as one piece.
    for (auto at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        std::size_t begin = at, end = at;
        while (begin > 0 && !is_blank(text[begin - 1])) --begin;
        while (end < text.size() && !is_blank(text[end])) ++end;
        spans.push_back({begin, end});
    }
    std::string lower = text::ascii_lower(text);
    // Searched on the lowercased copy so that any case of the header matches; each span starts
    // after the header name and ends at the line break or at the text's end.
    for (std::string_view header : {"authorization:", "client-id:", "bearer "}) {
        for (auto at = lower.find(header); at != std::string::npos; at = lower.find(header, at + 1)) {
            std::size_t end = std::min(text.find('\n', at), text.size());
            spans.push_back({at + header.size(), end});
        }
    }
    // Sorted by start and merged where they touch or overlap, so without_secrets walks disjoint
    // spans in order and copies no part twice.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

// A credential as it may travel: as given, encoded in a query or a path, escaped in JSON.
std::vector<std::string> written_forms(std::string_view secret) {
    // The query form is encoded as a pair with an empty name and loses its leading =. The JSON
    // form is dumped as a string and loses its two quotes on the next line.
    std::vector<std::string> forms = {std::string(secret), form_urlencoded({{"", std::string(secret)}}).substr(1),
                                      encode_path_segment(secret), Json(std::string(secret)).dump()};
    forms.back() = forms.back().substr(1, forms.back().size() - 2);
    // Longest first, so that no shorter form cuts a longer one in half.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

void mask(std::string& piece, const std::vector<std::string>& forms) {
    for (const auto& form : forms) {
        if (form.empty()) continue;
        // The search resumes after the inserted ***, so the mask itself is never searched again.
        for (auto at = piece.find(form); at != std::string::npos; at = piece.find(form, at + 3))
            piece.replace(at, form.size(), "***");
    }
}

}  // namespace

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
    std::vector<std::string> forms;
    for (auto secret : secrets) {
        if (secret.empty()) continue;
        for (auto& form : written_forms(secret)) forms.push_back(std::move(form));
    }
    // Forms of all secrets are sorted longest first again, since one secret's form may lie inside
    // another's; empty secrets added none.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out;
    std::size_t copied = 0;
    // Text between spans is copied unchanged; each span is masked on its own copy and then
    // appended.
    for (const auto& span : credential_places(text)) {
        out.append(text, copied, span.begin - copied);
        std::string piece = text.substr(span.begin, span.end - span.begin);
        mask(piece, forms);
        out += piece;
        copied = span.end;
    }
    out.append(text, copied);
    return out;
}

Result<Json> decode_reply(std::string_view body) {
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception& e) {
        // The parser quotes the last token it read, which may be a piece of a token or key.
        std::string message = e.what();
        // Everything from the parser's "; last read:" onward is cut, so no excerpt of the reply
        // reaches the message.
        if (auto quote = message.find("; last read:"); quote != std::string::npos) message.resize(quote);
        return fail(fmt::format("Réponse illisible : {}", message));
    }
}

}  // namespace metadata
