// How the masking of free text grows with its size: hostile texts (brackets without their
// closer, quotes, schemes, names of secrets and marks repeated) through LogRedaction::httpText,
// which reads a proxy's answer whole, at N and 2N bytes (N large enough that neither fits a
// processor's cache). Linear work costs twice as much on 2N; a scan that looks back or ahead from
// every byte costs four times as much: the goal (3) lies between, with room for a loaded machine.
// Each pattern also runs once at 32 MiB, which must end
// (and end soon). Beside it, the masking of an ordinary answer over showing it unmasked
// (LogRedaction::classifiedText), reported.
//   bench_free_text [MiB for N, default 8]
#include "BenchPairs.h"

#include "LogRedaction.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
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
  // The allocator keeps what it frees: each run then writes into memory already faulted in, so
  // the figures measure the masking, not this virtual machine's costly page faults, which grow
  // with the size as well but swing from run to run.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes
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
  double worst = 0;
  std::string worstName;
  for (const Pattern& p : patterns) {
    const std::string small = repeated(p.unit, n);
    const std::string large = repeated(p.unit, 2 * n);
    // The fastest of several runs of each size, alternating: a busy machine only ever slows a
    // run down, and the doubling is a property of the work, not of the machine's load.
    double smallBest = secondsToMask(small);
    double largeBest = secondsToMask(large);
    for (int i = 0; i < bench::kMinPairs; ++i) {
      if (i % 2 == 0) {
        smallBest = std::min(smallBest, secondsToMask(small));
        largeBest = std::min(largeBest, secondsToMask(large));
      } else {
        largeBest = std::min(largeBest, secondsToMask(large));
        smallBest = std::min(smallBest, secondsToMask(small));
      }
    }
    const double doubling = largeBest / smallBest;
    std::printf("%-22s %zu MiB: %.4f s, %zu MiB: %.4f s (fastest of %d), doubling %.2f\n", p.name, n / mib,
                smallBest, 2 * n / mib, largeBest, bench::kMinPairs + 1, doubling);
    std::printf("%s\n", bench::reportLine(std::string("free_text_doubling_") + p.name, doubling).c_str());
    if (doubling > worst) {
      worst = doubling;
      worstName = p.name;
    }
    std::printf("%-22s 32 MiB: %.3f s\n", p.name, secondsToMask(repeated(p.unit, 32 * mib)));
    std::fflush(stdout);
  }
  // An ordinary answer: headers, a JSON body with a secret, prose and addresses.
  const std::string ordinary = repeated(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: s=1\r\n\r\n"
      "{\"user\":\"bob\",\"password\":\"x\",\"url\":\"https://h/a?b=1\"} Contact: bob@example.com at 12:30\n",
      n);
  const std::vector<double> overShown = bench::runPairs(
      "ordinary_answer", "s", bench::kMinPairs, [&] { return secondsToMask(ordinary); },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::string shown = LogRedaction::classifiedText(ordinary);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (shown.empty()) std::abort();
        // classifiedText stops at 4 KiB: scale to the whole answer's size.
        return took.count() * static_cast<double>(ordinary.size()) / static_cast<double>(shown.size());
      });
  std::printf("%s\n", bench::reportLine("free_text_masking_vs_shown", bench::spreadOf(overShown).median).c_str());
  std::printf("worst doubling: %s\n", worstName.c_str());
  std::printf("%s\n", bench::ratioLine("free_text_doubling", worst, "<=", 3).c_str());
  return 0;
}
