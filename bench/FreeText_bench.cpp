// How the masking of free text grows with its size: hostile texts (brackets without their
// closer, quotes, schemes, names of secrets and marks repeated) through LogRedaction::httpText,
// which reads a proxy's answer whole, at N, 2N and 4N bytes (N large enough that none fits a
// processor's cache). Linear work costs twice as much on twice the text; a scan that looks back
// or ahead from every byte costs four times as much: the goal (3) for each doubling lies between,
// with room for a loaded machine. Beside it, the masking of an ordinary answer over showing it
// unmasked (the same answer written as httpText writes a text, no secret looked for).
//   bench_free_text [MiB for N, default 8] [doubling|ordinary: one part alone]
#include "BenchPairs.h"

#include "LogLineText.h"
#include "LogRedaction.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Pattern {
  const char* name;
  std::string unit;  // repeated to the text's size
};

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  text.resize(bytes);
  return text;
}

double secondsToMask(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  const std::string shown = LogRedaction::httpText(text);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (shown.empty() && !text.empty()) std::abort();  // keeps the call
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps what it frees and serves even the largest blocks from its heap (never a
  // fresh mapping): each run then writes into memory already faulted in, so the figures measure
  // the masking, not this virtual machine's costly page faults, which would come only above the
  // size where the allocator maps a block of its own (32 MiB at most) and so make the step from
  // 16 to 32 MiB look worse than the work is.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::size_t mib = 1u << 20;
  const std::size_t n = (argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 8) * mib;
  const std::vector<Pattern> patterns = {
      {"open_brackets", "["},
      {"open_braces", "{"},
      {"brackets_and_quotes", "[\""},
      {"nested_members", "{\"a\":"},
      {"closed_nesting", "[[[[[[[[[[[[[[[[x]]]]]]]]]]]]]]]] "},
      {"nested_secret_strings", "{\"data\":\"{\\\"token\\\":\\\"S\\\"}\"} "},
      {"quotes", "\""},
      {"secret_names", "password: \""},
      {"secret_names_run_on", "password:"},
      {"secret_words", "a password: x "},
      {"schemes", "http://"},
      {"sip_schemes", "sip:a:"},
      {"at_signs", "a:b@"},
      {"members", "?token=%41&"},
      {"percent_escapes", "?a=%25%41"},
      {"angle_brackets", "<"},
      {"input_fields", "<input name=password value="},
      {"sdp_keys", "a=crypto:1 inline:"},
      {"headers", "Authorization: Basic x\r\n"},
  };
  const char* part = argc > 2 ? argv[2] : "";
  double worst = 0;
  double worstLater = 0;
  std::string worstName;
  std::string worstLaterName;
  for (const Pattern& p : std::strcmp(part, "ordinary") == 0 ? std::vector<Pattern>() : patterns) {
    const std::string texts[] = {repeated(p.unit, n), repeated(p.unit, 2 * n), repeated(p.unit, 4 * n)};
    // The fastest of several runs of each size, in turn, the order changing from round to round:
    // a busy machine only ever slows a run down, and the doubling is a property of the work, not
    // of the machine's load.
    double best[3];
    for (int size = 0; size < 3; ++size) best[size] = secondsToMask(texts[size]);
    for (int i = 0; i < bench::kMinPairs; ++i) {
      for (int k = 0; k < 3; ++k) {
        const int size = i % 2 == 0 ? k : 2 - k;
        best[size] = std::min(best[size], secondsToMask(texts[size]));
      }
    }
    const double doubling = best[1] / best[0];
    const double later = best[2] / best[1];
    std::printf("%-22s %zu MiB: %.4f s, %zu MiB: %.4f s, %zu MiB: %.4f s (fastest of %d), doubling %.2f, %.2f\n", p.name,
                n / mib, best[0], 2 * n / mib, best[1], 4 * n / mib, best[2], bench::kMinPairs + 1, doubling, later);
    std::printf("%s\n", bench::reportLine(std::string("free_text_doubling_") + p.name, doubling).c_str());
    std::printf("%s\n", bench::reportLine(std::string("free_text_doubling_later_") + p.name, later).c_str());
    if (doubling > worst) {
      worst = doubling;
      worstName = p.name;
    }
    if (later > worstLater) {
      worstLater = later;
      worstLaterName = p.name;
    }
    std::fflush(stdout);
  }
  double overShown = 0;
  if (std::strcmp(part, "doubling") != 0) {
    // An ordinary answer: headers, a JSON body with a secret, prose and addresses.
    const std::string ordinary = repeated(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: s=1\r\n\r\n"
        "{\"user\":\"bob\",\"password\":\"x\",\"url\":\"https://h/a?b=1\"} Contact: bob@example.com at 12:30\n",
        n);
    overShown = bench::spreadOf(bench::runPairs(
                                    "ordinary_answer", "s", bench::kMinPairs, [&] { return secondsToMask(ordinary); },
                                    [&] {
                                      const auto start = std::chrono::steady_clock::now();
                                      std::string shown;
                                      shown.reserve(ordinary.size() + 32);
                                      tl::writeLogText(ordinary, tl::LogTextForm::kOwnLines,
                                                       std::numeric_limits<std::size_t>::max(),
                                                       [&](const char* data, std::size_t size) { shown.append(data, size); });
                                      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                                      if (shown.empty()) std::abort();
                                      return took.count();
                                    }))
                     .median;
  }
  if (!worstName.empty()) {
    std::printf("worst doubling: %s from %zu to %zu MiB, %s from %zu to %zu MiB\n", worstName.c_str(), n / mib,
                2 * n / mib, worstLaterName.c_str(), 2 * n / mib, 4 * n / mib);
  }
  if (std::strcmp(part, "doubling") != 0) {
    std::printf("%s\n", bench::ratioLine("free_text_masking_vs_shown", overShown, "<=", 4).c_str());
  }
  if (!worstName.empty()) {
    std::printf("%s\n", bench::ratioLine("free_text_doubling", worst, "<=", 3).c_str());
    std::printf("%s\n", bench::ratioLine("free_text_doubling_later", worstLater, "<=", 3).c_str());
  }
  return 0;
}
