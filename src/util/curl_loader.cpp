// libcurl is loaded the first time a request is made, not when the program starts. With its
// dependencies it is about half the libraries the program would load, and most runs of
// kestrova-cmd (a scan, a listing) and most of a window's start never go online: loading them
// all up front cost about 10 ms on every start.
//
// The program is not linked against libcurl; these definitions of the functions it calls stand
// in for libcurl's own and forward to them. Should the library be missing, requests fail with
// curl's own "failed to initialise" error instead of the program failing to start.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    void (*free)(void*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    const char* (*url_strerror)(CURLUcode);
};

template <class Function>
bool resolve(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

// The loaded library's functions; nothing when it cannot be loaded whole.
const Curl* curl() {
    static Curl functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "libcurl introuvable : %s\n", ::dlerror());
            return;
        }
        Curl& f = functions;
        loaded = resolve(library, "curl_global_init", f.global_init) &&
                 resolve(library, "curl_easy_init", f.easy_init) &&
                 resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
                 resolve(library, "curl_easy_setopt", f.easy_setopt) &&
                 resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
                 resolve(library, "curl_easy_perform", f.easy_perform) &&
                 resolve(library, "curl_easy_strerror", f.easy_strerror) &&
                 resolve(library, "curl_slist_append", f.slist_append) &&
                 resolve(library, "curl_slist_free_all", f.slist_free_all) && resolve(library, "curl_free", f.free) &&
                 resolve(library, "curl_url", f.url) && resolve(library, "curl_url_cleanup", f.url_cleanup) &&
                 resolve(library, "curl_url_get", f.url_get) && resolve(library, "curl_url_set", f.url_set) &&
                 resolve(library, "curl_url_strerror", f.url_strerror);
        if (!loaded) std::fprintf(stderr, "libcurl incomplète : %s\n", ::dlerror());
    });
    return loaded ? &functions : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    auto* f = curl();
    return f ? f->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    auto* f = curl();
    return f ? f->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (auto* f = curl(); f && handle) f->easy_cleanup(handle);
}

// libcurl's header declares these two with an enum as the last named parameter, and the
// definitions must match it. va_start only needs that parameter's place, which the calling
// conventions give an enum of int's size like an int; clang warns all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The value's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    auto* f = curl();
    if (!f) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = f->easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = f->easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = f->easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = f->easy_setopt(handle, option, va_arg(args, curl_off_t));
    else
        code = f->easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every information is answered through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    auto* f = curl();
    if (!f) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode code = f->easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
    auto* f = curl();
    return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    auto* f = curl();
    return f ? f->easy_strerror(code) : "libcurl introuvable";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    auto* f = curl();
    return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (auto* f = curl(); f && list) f->slist_free_all(list);
}

void curl_free(void* p) {
    if (auto* f = curl(); f && p) f->free(p);
}

CURLU* curl_url() {
    auto* f = curl();
    return f ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (auto* f = curl(); f && handle) f->url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    auto* f = curl();
    return f ? f->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    auto* f = curl();
    return f ? f->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    auto* f = curl();
    return f ? f->url_strerror(code) : "libcurl introuvable";
}

}  // extern "C"
