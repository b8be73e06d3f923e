// The news radar's two costs: the scan's waiting (23 sources, eight workers) and the parse of a
// large feed. Prints one line per figure:
//   scan_ms <median> ideal_ms <median> delay_ms <d> ratio <scan/ideal>
//   parse_ms <median> copy_ms <median> feed_bytes <n> entries <n> ratio <parse/copy>
// The ideal is measured in the same run: ceil(23/8) waits of the same delay one after another,
// so the sleep's own overshoot on this machine is in both figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "compliance/radar_internal.h"
#include "core/clock.h"

using namespace pellora;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// element; with an even count it returns the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Appends whole items until the text is within 600 bytes of the target, so the result only
// approximates `bytes`, which must be at least 600 because the subtraction is unsigned. For 4000
// the loop stops at 3400 or more: about 120 bytes of header plus two items of about 1700 each.
std::string feed_of(size_t bytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>";
  out += "<title>Board</title><link>https://board.example/</link>";
  const std::string text(1500, 'w');
  for (int i = 0; out.size() < bytes - 600; ++i) {
    out += "<item><title>Decision " + std::to_string(i) + " on a complaint in Poland</title>";
    out += "<link>https://board.example/news/" + std::to_string(i) + "</link>";
    out += "<pubDate>Tue, 10 Mar 2026 09:00:00 GMT</pubDate>";
    out += "<description><![CDATA[<p>" + text + "</p>]]></description></item>\n";
  }
  out += "</channel></rss>";
  return out;
}

// Reserving first keeps reallocation out of the figure, leaving the cost of one append per byte as
// the yardstick for the parse.
std::string copy_pass(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) out.push_back(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, since the median indexes into the samples; text that is not a number becomes
  // 0 and is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto delay = std::chrono::milliseconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100);

  std::vector<std::string> urls;
  std::vector<RadarSource> sources;
  for (int i = 0; i < 23; ++i) urls.push_back("https://board.example/s" + std::to_string(i));
  for (const std::string& u : urls) sources.push_back({"s", "S", u, {"*"}});
  const std::set<std::string> allowed = {"board.example"};
  const std::string small = feed_of(4000);
  // Stands in for the network: each fetch costs just the delay and returns the same small feed.
  RadarFetch slow = [&](const std::string&) -> std::optional<RadarPage> {
    std::this_thread::sleep_for(delay);
    return RadarPage{small, "application/rss+xml"};
  };
  // Division rounded up: with eight workers, (23 + 7) / 8 = 3 waves, so a 100 ms delay gives an
  // ideal near 300 ms.
  const int waves = (23 + RADAR_WORKERS - 1) / RADAR_WORKERS;
  std::vector<double> scan_ms, ideal_ms;
  for (int r = 0; r < runs; ++r) {
    // A new cache for each run keeps one scan's results from shortening the next, and the fixed
    // time makes runs independent of today's date.
    FixedClock clock(double(unix_from_utc(2026, 3, 20, 0, 0, 0)), 0);
    RadarCache cache;
    RadarScanSetup setup{&sources, &allowed, slow, &clock, &cache, RADAR_WORKERS};
    auto t0 = std::chrono::steady_clock::now();
    json result = radar_scan_with(setup, false);
    scan_ms.push_back(ms_since(t0));
    // A scan that dropped sources could finish sooner, so its time is not reported.
    if (result["sources_ok"] != 23) {
      std::fprintf(stderr, "the scan lost sources\n");
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    for (int w = 0; w < waves; ++w) std::this_thread::sleep_for(delay);
    ideal_ms.push_back(ms_since(t0));
  }
  double sm = median(scan_ms), im = median(ideal_ms);
  std::printf("scan_ms %.3f ideal_ms %.3f delay_ms %lld ratio %.3f\n", sm, im,
              static_cast<long long>(delay.count()), sm / im);

  const std::string feed = feed_of(4000000);
  std::vector<double> parse_ms, copy_ms;
  size_t entries = 0;
  for (int r = 0; r < runs * 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<RadarEntry> got = _parse_feed(feed);
    // Stopped while the entries are still alive, so freeing them is not counted as parsing.
    parse_ms.push_back(ms_since(t0));
    entries = got.size();
    t0 = std::chrono::steady_clock::now();
    std::string c = copy_pass(feed);
    copy_ms.push_back(ms_since(t0));
    if (c.size() != feed.size()) return 1;
  }
  // A parse that found nothing would make the ratio meaningless.
  if (entries == 0) {
    std::fprintf(stderr, "the feed gave no entries\n");
    return 1;
  }
  double pm = median(parse_ms), cm = median(copy_ms);
  std::printf("parse_ms %.3f copy_ms %.3f feed_bytes %zu entries %zu ratio %.3f\n", pm, cm,
              feed.size(), entries, pm / cm);
  return 0;
}
