// libcurl, opened when the first transfer needs it. Lumvid reads a local file without any transfer,
// and libcurl with the libraries it stands on (TLS, Kerberos, LDAP, SSH, IDN ...) would double the
// libraries a start loads. The functions the client uses are defined here under libcurl's names (not
// exported from the program) and call the library's own through pointers taken from it once. When
// the library can't be opened, each says so: an initialisation fails and a handle is null.

// The definitions below carry the names that curl.h wraps in type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include "net/CurlLibrary.h"

#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>

#include <dlfcn.h>

namespace {

struct CurlFunctions
{
    bool loaded = false;
    CURLcode (*global_init)(long);
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
    CURLcode (*easy_perform)(CURL *);
    void (*easy_cleanup)(CURL *);
    CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
    const char *(*easy_strerror)(CURLcode);
    void (*free)(void *);
    curl_slist *(*slist_append)(curl_slist *, const char *);
    void (*slist_free_all)(curl_slist *);
    CURLU *(*url)();
    void (*url_cleanup)(CURLU *);
    CURLUcode (*url_get)(CURLU *, CURLUPart, char **, unsigned int);
    CURLUcode (*url_set)(CURLU *, CURLUPart, const char *, unsigned int);
    // From the TLS library libcurl stands on, when that has it (OpenSSL does); null otherwise.
    void (*ssl_ctx_set_info_callback)(void *, net::TlsInfoCallback) = nullptr;
};

template <typename F>
bool Resolve(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

CurlFunctions Load()
{
    CurlFunctions f;
    void *library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "libcurl cannot be loaded: %s\n", ::dlerror());
        return f;
    }
    f.loaded = Resolve(library, "curl_global_init", f.global_init) &&
               Resolve(library, "curl_easy_init", f.easy_init) &&
               Resolve(library, "curl_easy_setopt", f.easy_setopt) &&
               Resolve(library, "curl_easy_perform", f.easy_perform) &&
               Resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
               Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
               Resolve(library, "curl_easy_strerror", f.easy_strerror) && Resolve(library, "curl_free", f.free) &&
               Resolve(library, "curl_slist_append", f.slist_append) &&
               Resolve(library, "curl_slist_free_all", f.slist_free_all) && Resolve(library, "curl_url", f.url) &&
               Resolve(library, "curl_url_cleanup", f.url_cleanup) &&
               Resolve(library, "curl_url_get", f.url_get) && Resolve(library, "curl_url_set", f.url_set);
    if (!f.loaded)
        std::fprintf(stderr, "libcurl lacks a function the program needs\n");
    // Looked up among the libraries libcurl itself loaded: the very TLS library its contexts are of.
    Resolve(library, "SSL_CTX_set_info_callback", f.ssl_ctx_set_info_callback);
    return f;
}

const CurlFunctions &Curl()
{
    static const CurlFunctions functions = Load();
    return functions;
}

} // namespace

#define VELCREST_CURL_SHIM extern "C" __attribute__((visibility("hidden")))

// The two functions that take a variable argument have libcurl's own signatures, whose last named
// parameter is an enumeration (of int's size: passed as an int, as libcurl itself reads it).
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

VELCREST_CURL_SHIM CURLcode curl_global_init(long flags)
{
    return Curl().loaded ? Curl().global_init(flags) : CURLE_FAILED_INIT;
}

VELCREST_CURL_SHIM CURL *curl_easy_init(void)
{
    return Curl().loaded ? Curl().easy_init() : nullptr;
}

// An option's one argument is a long, a pointer or a curl_off_t, by the option's number range, as
// libcurl itself reads it.
VELCREST_CURL_SHIM CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        result = Curl().easy_setopt(curl, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        void *value = va_arg(args, void *);
        result = Curl().easy_setopt(curl, option, value);
    } else if (option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(args, curl_off_t);
        result = Curl().easy_setopt(curl, option, value);
    } else {
        void *value = va_arg(args, void *);
        result = Curl().easy_setopt(curl, option, value);
    }
    va_end(args);
    return result;
}

VELCREST_CURL_SHIM CURLcode curl_easy_perform(CURL *curl)
{
    return Curl().loaded ? Curl().easy_perform(curl) : CURLE_FAILED_INIT;
}

VELCREST_CURL_SHIM void curl_easy_cleanup(CURL *curl)
{
    if (Curl().loaded)
        Curl().easy_cleanup(curl);
}

// Every piece of information is written through the one pointer given.
VELCREST_CURL_SHIM CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void *out = va_arg(args, void *);
    va_end(args);
    return Curl().easy_getinfo(curl, info, out);
}

VELCREST_CURL_SHIM const char *curl_easy_strerror(CURLcode code)
{
    return Curl().loaded ? Curl().easy_strerror(code) : "libcurl is not available";
}

VELCREST_CURL_SHIM void curl_free(void *p)
{
    if (Curl().loaded)
        Curl().free(p);
}

VELCREST_CURL_SHIM curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    return Curl().loaded ? Curl().slist_append(list, text) : nullptr;
}

VELCREST_CURL_SHIM void curl_slist_free_all(curl_slist *list)
{
    if (Curl().loaded)
        Curl().slist_free_all(list);
}

VELCREST_CURL_SHIM CURLU *curl_url(void)
{
    return Curl().loaded ? Curl().url() : nullptr;
}

VELCREST_CURL_SHIM void curl_url_cleanup(CURLU *handle)
{
    if (Curl().loaded)
        Curl().url_cleanup(handle);
}

VELCREST_CURL_SHIM CURLUcode curl_url_get(CURLU *handle, CURLUPart what, char **part, unsigned int flags)
{
    return Curl().loaded ? Curl().url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

VELCREST_CURL_SHIM CURLUcode curl_url_set(CURLU *handle, CURLUPart what, const char *part, unsigned int flags)
{
    return Curl().loaded ? Curl().url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

bool net::SetTlsInfoCallback(void *sslContext, TlsInfoCallback callback)
{
    if (!sslContext || !Curl().loaded || !Curl().ssl_ctx_set_info_callback)
        return false;
    Curl().ssl_ctx_set_info_callback(sslContext, callback);
    return true;
}
