// libcurl is opened on its first use rather than at start: it links some twenty libraries of
// its own (TLS, Kerberos, LDAP, SSH, IDN, ...), which would otherwise all be mapped and
// relocated before the first request, although many sessions never send mail or look up a
// mail server. These are the libcurl functions the program calls, each passing on to the
// library's own. When the library cannot be opened, they fail the way libcurl fails (no
// handle, CURLE_FAILED_INIT) and the error text says why.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "core/shared_library.h"

namespace {

struct Curl {
  std::string error;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLcode (*easy_recv)(CURL*, void*, size_t, size_t*) = nullptr;
  CURLcode (*easy_send)(CURL*, const void*, size_t, size_t*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLcode (*global_init)(long) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  bool ok = false;
};

template <class F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(pellora::shared_library_symbol(handle, name));
  if (!out && error.empty()) error = std::string("libcurl has no ") + name;
  return out != nullptr;
}

const Curl& curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef _WIN32
    pellora::SharedLibrary lib =
        pellora::open_shared_library({"libcurl-4.dll", "libcurl.dll", "libcurl-x64.dll"});
#else
    pellora::SharedLibrary lib = pellora::open_shared_library({"libcurl.so.4"});
#endif
    if (!lib.handle) {
      c.error = "libcurl could not be loaded: " + lib.error;
      return;
    }
    bool all = true;
    all &= bind(lib.handle, "curl_easy_init", c.easy_init, c.error);
    all &= bind(lib.handle, "curl_easy_setopt", c.easy_setopt, c.error);
    all &= bind(lib.handle, "curl_easy_perform", c.easy_perform, c.error);
    all &= bind(lib.handle, "curl_easy_cleanup", c.easy_cleanup, c.error);
    all &= bind(lib.handle, "curl_easy_getinfo", c.easy_getinfo, c.error);
    all &= bind(lib.handle, "curl_easy_strerror", c.easy_strerror, c.error);
    all &= bind(lib.handle, "curl_easy_recv", c.easy_recv, c.error);
    all &= bind(lib.handle, "curl_easy_send", c.easy_send, c.error);
    all &= bind(lib.handle, "curl_slist_append", c.slist_append, c.error);
    all &= bind(lib.handle, "curl_slist_free_all", c.slist_free_all, c.error);
    all &= bind(lib.handle, "curl_global_init", c.global_init, c.error);
    all &= bind(lib.handle, "curl_url", c.url, c.error);
    all &= bind(lib.handle, "curl_url_cleanup", c.url_cleanup, c.error);
    all &= bind(lib.handle, "curl_url_set", c.url_set, c.error);
    all &= bind(lib.handle, "curl_url_get", c.url_get, c.error);
    all &= bind(lib.handle, "curl_free", c.free, c.error);
    c.ok = all;
    // The library stays open for the rest of the process: handles may live anywhere.
  });
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& c = curl();
  return c.ok ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl& c = curl();
  return c.ok ? c.easy_init() : nullptr;
}

// The third argument's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const Curl& c = curl();
  if (!c.ok) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const int n = static_cast<int>(option);
  if (n < CURLOPTTYPE_OBJECTPOINT) {
    rc = c.easy_setopt(h, option, va_arg(ap, long));
  } else if (n < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = c.easy_setopt(h, option, va_arg(ap, void*));
  } else if (n < CURLOPTTYPE_OFF_T) {
    using Fn = void (*)();
    rc = c.easy_setopt(h, option, va_arg(ap, Fn));
  } else if (n < CURLOPTTYPE_BLOB) {
    rc = c.easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = c.easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const Curl& c = curl();
  if (!c.ok) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = c.easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) {
  const Curl& c = curl();
  return c.ok ? c.easy_perform(h) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* h) {
  const Curl& c = curl();
  if (c.ok) c.easy_cleanup(h);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& c = curl();
  return c.ok ? c.easy_strerror(code) : c.error.c_str();
}

CURLcode curl_easy_recv(CURL* h, void* buffer, size_t len, size_t* n) {
  const Curl& c = curl();
  return c.ok ? c.easy_recv(h, buffer, len, n) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_send(CURL* h, const void* buffer, size_t len, size_t* n) {
  const Curl& c = curl();
  return c.ok ? c.easy_send(h, buffer, len, n) : CURLE_FAILED_INIT;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl& c = curl();
  return c.ok ? c.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Curl& c = curl();
  if (c.ok) c.slist_free_all(list);
}

CURLU* curl_url() {
  const Curl& c = curl();
  return c.ok ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  const Curl& c = curl();
  if (c.ok) c.url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const Curl& c = curl();
  return c.ok ? c.url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const Curl& c = curl();
  return c.ok ? c.url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  const Curl& c = curl();
  if (c.ok) c.free(p);
}

}  // extern "C"
