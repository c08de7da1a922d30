// What the "Message received: " line of a page message costs beside the parse that reads the
// message (PageMessageLine::read, which the host does for every message anyway): a call command of
// a few members, and 64 MiB messages (one long text; a million members; one long text whose value
// starts past the first 4 KiB, blanks between its key and it). The line looks only at the values
// that start within its first 4 KiB, so its cost must not grow with the message.
// Project: composing the line; anchor: the parse; runs alternate in pairs after one unrecorded
// pair.
//   bench_page_message_line [pairs]
#include "BenchPairs.h"
#include "PageMessageLine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Seconds per call of `work`, over `calls` calls.
template <typename Work>
double secondsPerCall(int calls, Work&& work) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// The median ratio line / parse for `message`, each timed over `calls` calls a run.
double lineOverParse(const char* name, const std::string& message, int pairs, int calls) {
  Json::Value parsed;
  std::string why;
  if (!PageMessageLine::read(message, parsed, why)) {
    std::fprintf(stderr, "%s: the message is refused: %s\n", name, why.c_str());
    std::exit(1);
  }
  std::size_t sink = 0;
  const auto line = [&] {
    return secondsPerCall(calls, [&] { sink += PageMessageLine::shown(message, parsed).text.size(); });
  };
  const auto parse = [&] {
    return secondsPerCall(calls, [&] {
      Json::Value value;
      std::string reason;
      sink += PageMessageLine::read(message, value, reason) ? 1 : 0;
    });
  };
  const double ratio = bench::spreadOf(bench::runPairs(name, "s", pairs, line, parse)).median;
  std::printf("%s: %zu bytes of line output counted\n", name, sink);
  return ratio;
}
}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : bench::kMinPairs;
  const std::string small =
      R"({"target":"avcClient","name":"tryProxyCredentials","params":{"username":"proxy-user","password":"s3cret"}})";
  const std::size_t big = std::size_t{64} << 20;
  std::string longText = R"({"target":"avcClient","name":"addParam","params":{"key":"note","value":")";
  longText.append(big - longText.size() - 3, 'x');
  longText.append("\"}}");
  std::string pastCut = R"({"target":"avcClient","name":"addParam","params":{"key":"note","value":)";
  pastCut.append(4096, ' ');
  pastCut.push_back('"');
  pastCut.append(big - pastCut.size() - 3, 'x');
  pastCut.append("\"}}");
  std::string manyMembers = R"({"target":"avcClient","name":"getMediaStats","params":{)";
  for (int i = 0; manyMembers.size() < big - 32; ++i) {
    manyMembers.append("\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",");
  }
  manyMembers.back() = '}';
  manyMembers.push_back('}');

  const double smallRatio = lineOverParse("page_line_small", small, pairs, 20000);
  const double longRatio = lineOverParse("page_line_64mib_text", longText, pairs, 1);
  const double manyRatio = lineOverParse("page_line_64mib_members", manyMembers, pairs, 1);
  const double pastCutRatio = lineOverParse("page_line_64mib_past_cut", pastCut, pairs, 1);
  // A small message's line is a fixed share of its parse (its bytes copied, each member looked
  // up): reported. The goal is that a message's size adds nothing past the first 4 KiB.
  std::puts(bench::reportLine("page_line_small", smallRatio).c_str());
  std::puts(bench::ratioLine("page_line_64mib_text", longRatio, "<=", 0.1).c_str());
  std::puts(bench::ratioLine("page_line_64mib_members", manyRatio, "<=", 0.1).c_str());
  std::puts(bench::ratioLine("page_line_64mib_past_cut", pastCutRatio, "<=", 0.1).c_str());
  return 0;
}
