#include "median_reporter.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace bench {

double median_of(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

void median_reporter_t::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto& run : runs) {
    if (run.error_occurred ||
        (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")) {
      continue;
    }
    collect(run);
  }
}

void median_reporter_t::Finalize() {
  ConsoleReporter::Finalize();
  print_ratios();
}

std::string median_reporter_t::key(const Run& run) const {
  return run.run_name.function_name + "/" + run.run_name.args;
}

void median_reporter_t::collect(const Run& run) {
  keep(run, key(run),
       m_measure == measure_t::cpu_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime());
}

void median_reporter_t::keep(const Run& run, const std::string& name, double value) {
  if (run.run_type == Run::RT_Iteration) {
    m_values[name].push_back(value);
  } else {
    m_medians[name] = value;
  }
}

double median_reporter_t::median(const std::string& name) const {
  if (const auto found = m_medians.find(name); found != m_medians.end()) {
    return found->second;
  }
  const auto found = m_values.find(name);
  return found == m_values.end() ? 0 : median_of(found->second);
}

bool median_reporter_t::has(const std::string& name) const {
  return m_medians.count(name) != 0 || m_values.count(name) != 0;
}

std::vector<std::string> median_reporter_t::names() const {
  std::set<std::string> all;
  for (const auto& [name, values] : m_values) {
    all.insert(name);
  }
  for (const auto& [name, value] : m_medians) {
    all.insert(name);
  }
  return {all.begin(), all.end()};
}

namespace {

// Whole units from a hundred up, else three significant digits.
std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 1 ? "%.2f" : "%.3g", value);
  return text;
}

} // namespace

void median_reporter_t::print_ratio(const std::string& heading, double ours, double reference,
                                    const char* unit) {
  if (ours > 0 && reference > 0) {
    std::printf("\n%s:\n", heading.c_str());
    print_ratio_row("", ours, reference, unit);
  }
}

void median_reporter_t::print_ratio_row(const std::string& label, double ours, double reference,
                                        const char* unit) {
  if (ours > 0 && reference > 0) {
    std::printf("  %s%s%s %s / %s %s = %.3g\n", label.c_str(), label.empty() ? "" : "  ",
                figure(ours).c_str(), unit, figure(reference).c_str(), unit, ours / reference);
  }
}

void median_reporter_t::print_ratio(const std::string& heading, const std::string& ours,
                                    const std::string& reference, const char* unit) const {
  print_ratio(heading, median(ours), median(reference), unit);
}

std::string pairs_reporter_t::key(const Run& run) const {
  return run.run_name.args.empty() ? run.run_name.function_name : median_reporter_t::key(run);
}

void pairs_reporter_t::print_ratios() {
  for (const auto& pair : m_pairs) {
    print_ratio(pair.heading, pair.ours, pair.reference, pair.unit);
  }
}

int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace bench
