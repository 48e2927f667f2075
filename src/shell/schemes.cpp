/*
 * Serves the web view's two custom schemes. Page requests under the parked-answer prefix return
 * that text once, as JSON; other page paths resolve to embedded interface files, and HTML files
 * get the page policy. Asset requests are decoded, checked against the allowed roots and read from
 * disk. Every answer goes through respond, and every failure through refuse.
 */
#include "shell/schemes.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/asset_path.h"
#include "shell/config.h"
#include "shell/parked_answers.h"
#include "shell/ui_files.h"

namespace shell::schemes {

namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& reason) {
    // Every refusal, whatever its cause, reaches the page as a not-found I/O error carrying the
    // reason text.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// WebKit ignores the content type given on its own once headers are set, so both go into the
// same headers object.
void respond(WebKitURISchemeRequest* request, std::string bytes, std::string_view content_type,
             const std::string* policy) {
    // The string moves to the heap so GBytes can point at its buffer without a copy; the free
    // function deletes it when the last reference is released.
    auto* holder = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, std::string(content_type).c_str(), nullptr);
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).starts_with(parked_answers::PATH_PREFIX)) {
        // take removes the text, so a second fetch of the same path is refused.
        auto text = parked_answers::take(path);
        if (!text) return refuse(request, "réponse introuvable");
        return respond(request, std::move(*text), "application/json", nullptr);
    }
    auto key = ui_files::resolve(path);
    if (!key) return refuse(request, "fichier d'interface introuvable");
    auto bytes = ui_files::get(*key);
    // The lookup is a Result holding an optional: an error is refused with its own text, and an
    // empty value is refused as not found.
    if (!bytes) return refuse(request, bytes.error());
    if (!*bytes) return refuse(request, "fichier d'interface introuvable");
    auto type = ui_files::content_type(*key);
    if (type == "text/html") {
        // The policy is computed on the first HTML request and reused for every later one.
        static const std::string policy = ui_files::page_policy();
        return respond(request, std::move(**bytes), type, &policy);
    }
    respond(request, std::move(**bytes), type, nullptr);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    auto path = asset_path::decode_request_path(webkit_uri_scheme_request_get_path(request));
    // check receives the decoded path, so the roots are compared against the path that will be
    // opened.
    auto file = asset_path::check(path, asset_path::allowed_roots());
    if (!file) return refuse(request, file.error());
    gchar* contents = nullptr;
    gsize length = 0;
    // The whole file is read into memory; every read failure gives the same reason, and the GLib
    // error detail is not requested.
    if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) return refuse(request, "fichier illisible");
    std::string bytes(contents, length);
    g_free(contents);
    respond(request, std::move(bytes), asset_path::content_type(*file), nullptr);
}

}  // namespace

void register_on(WebKitWebContext* context) {
    // The flag is process-wide: after the first call, any later call returns at once, whatever
    // context it is given.
    static bool registered = false;
    if (registered) return;
    registered = true;
    // Registration takes null-terminated names, so the scheme constants are copied into strings.
    const std::string page(config::PAGE_SCHEME), asset(config::ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context, page.c_str(), serve_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, asset.c_str(), serve_asset, nullptr, nullptr);
    // Secure schemes get module scripts with crossorigin, WebGL and the Gamepad API.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
}

}  // namespace shell::schemes
