// Time and memory of the page digest on 1.5 MB of hostile markup (deep nesting, thousands of
// unclosed tags, entities, unclosed scripts and meta tags), against one pass that copies the
// same bytes one by one into a new string. Prints one line per figure:
//
//   digest_ms <median> copy_ms <median> memcpy_ms <median> ratio <digest/copy>
//   page_bytes <n> peak_extra_bytes <n> memory_ratio <(page + extra)/page>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "writing/page_reader_internal.h"

namespace {

std::atomic<size_t> g_live{0}, g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t now = g_live += malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

std::string hostile_page(size_t size) {
  std::string page = "<html><head><title>Firma &amp; Syn</title>";
  const std::string nesting = "<div class='a'><section><span>";
  const std::string unclosed = "<p <b <i class=\"x\" <meta name='description' ";
  const std::string text = "Tekst &amp; wiecej&nbsp;tekstu &#8364; &Eacute;clair &zz; a < b ";
  const std::string scripts = "<script>var a = '<b>';<style>";
  while (page.size() < size / 4) page += nesting;
  while (page.size() < size / 2) page += unclosed + text;
  while (page.size() < 3 * size / 4) page += text + "<br>";
  while (page.size() < size - 4096) page += scripts + text;
  while (page.size() < size) page += "<title><";
  page.resize(size);
  return page;
}

std::string copy_pass(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) out.push_back(c);
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = 1500000;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  const std::string page = hostile_page(size);
  std::vector<double> digest_ms, copy_ms, memcpy_ms;
  size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    std::string input = page;  // the digest works on its own copy, made outside the timing
    auto t0 = std::chrono::steady_clock::now();
    std::string d = pellora::page_digest(std::move(input), 6000);
    digest_ms.push_back(ms_since(t0));
    sink += d.size();

    t0 = std::chrono::steady_clock::now();
    std::string c = copy_pass(page);
    copy_ms.push_back(ms_since(t0));
    sink += c.size();

    t0 = std::chrono::steady_clock::now();
    std::string m = page;
    memcpy_ms.push_back(ms_since(t0));
    sink += m.size();
  }

  // Memory: what the digest allocates beyond the page it was handed.
  std::string input = page;
  size_t before = g_live.load();
  g_peak = before;
  std::string d = pellora::page_digest(std::move(input), 6000);
  size_t extra = g_peak.load() - before;
  sink += d.size();

  double dm = median(digest_ms), cm = median(copy_ms), mm = median(memcpy_ms);
  std::printf("digest_ms %.3f copy_ms %.3f memcpy_ms %.3f ratio %.2f\n", dm, cm, mm, dm / cm);
  std::printf("page_bytes %zu peak_extra_bytes %zu memory_ratio %.3f\n", page.size(), extra,
              static_cast<double>(page.size() + extra) / static_cast<double>(page.size()));
  std::printf("digest_chars %zu (check %zu)\n", d.size(), sink % 7);
  return 0;
}
