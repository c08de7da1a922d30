#pragma once
// Shared by the benchmarks: runs project and anchor alternately in pairs, and prints the spread
// of the per-pair ratios and the goal line that scripts/bench-goals.sh collects.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Fewer pairs would let one disturbed pair move the median.
constexpr int kMinPairs = 5;

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

// Runs one unrecorded pair (the first runs of each side fault in code and data, and the
// processors' clocks come up), then `pairs` pairs of (project, anchor); the pair's order
// alternates so neither side always runs on a warmer machine. Each call returns the figure of one run; the ratio is project / anchor
// (for a rate, above 1 is the project ahead; for a time, below 1). Prints one line per pair under
// `unit`, then the spread; returns the ratios, and the project's own figures of the counted pairs
// through `projectOut` when given (for goals stated as absolute figures).
inline std::vector<double> runPairs(const char* name, const char* unit, int pairs,
                                    const std::function<double()>& project,
                                    const std::function<double()>& anchor,
                                    std::vector<double>* projectOut = nullptr) {
  std::vector<double> ratios;
  std::vector<double> projectFigures;
  std::vector<double> anchorFigures;
  const double warmProject = project();
  const double warmAnchor = anchor();
  std::printf("%-16s warm-up (not counted): project %.4g %s, anchor %.4g %s\n", name, warmProject, unit,
              warmAnchor, unit);
  for (int i = 0; i < std::max(pairs, kMinPairs); ++i) {
    double p = 0;
    double a = 0;
    if (i % 2 == 0) {
      p = project();
      a = anchor();
    } else {
      a = anchor();
      p = project();
    }
    projectFigures.push_back(p);
    anchorFigures.push_back(a);
    ratios.push_back(a > 0 ? p / a : 0.0);
    std::printf("%-16s pair %d: project %.4g %s, anchor %.4g %s, ratio %.3f\n", name, i + 1, p,
                unit, a, unit, ratios.back());
    std::fflush(stdout);
  }
  if (projectOut != nullptr) *projectOut = projectFigures;
  const Spread r = spreadOf(ratios);
  const Spread p = spreadOf(projectFigures);
  const Spread a = spreadOf(anchorFigures);
  std::printf("%-16s project median %.4g (min %.4g, max %.4g) %s; anchor median %.4g (min %.4g, "
              "max %.4g) %s; ratio median %.3f (min %.3f, max %.3f) over %zu pairs\n",
              name, p.median, p.min, p.max, unit, a.median, a.min, a.max, unit, r.median, r.min,
              r.max, ratios.size());
  return ratios;
}

// The goal line: `RATIO <name> <value> goal <op> <goal>`, printed last by each benchmark (after
// its reportLine()s).
inline std::string ratioLine(const std::string& name, double value, const char* op, double goal) {
  char line[160];
  std::snprintf(line, sizeof line, "RATIO %s %.3g goal %s %g", name.c_str(), value, op, goal);
  return line;
}

// A figure reported beside the goals, without a goal of its own: `REPORT <name> <value>`.
inline std::string reportLine(const std::string& name, double value) {
  char line[160];
  std::snprintf(line, sizeof line, "REPORT %s %.3g", name.c_str(), value);
  return line;
}

}  // namespace bench
