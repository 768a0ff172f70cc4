#pragma once
// Benchmarks that end with ratio lines against their reference: the usual console table,
// then each benchmark's own lines from medians, so a slow outlier cannot sway the ratio.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The median of the values; 0 when there are none.
double median_of(std::vector<double> values);

class median_reporter_t : public benchmark::ConsoleReporter {
public:
  enum class measure_t { real_time, cpu_time };

  explicit median_reporter_t(measure_t measure = measure_t::real_time) : m_measure(measure) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

protected:
  // The name a run's time is kept under; "<function>/<arguments>" unless a benchmark says.
  virtual std::string key(const Run& run) const;
  // Keeps what the ratio lines need of one run; by default its time under `key`.
  virtual void collect(const Run& run);
  virtual void print_ratios() = 0;

  // A value of a plain run, or the median that stands for the repetitions when only
  // aggregates are reported.
  void keep(const Run& run, const std::string& name, double value);
  // The repetitions' median when there is one, else the median of the runs; 0 when unknown.
  double median(const std::string& name) const;
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

  // One ratio line in the form the benchmarks share: the heading, then "ours / reference =
  // ratio" with both figures in `unit`; nothing when either figure is missing.
  static void print_ratio(const std::string& heading, double ours, double reference, const char* unit);
  // The same from the medians kept under the two names.
  void print_ratio(const std::string& heading, const std::string& ours, const std::string& reference,
                   const char* unit) const;
  // One row of a ratio line under a heading printed before it, for a benchmark with several
  // sizes: "<label>  ours / reference = ratio".
  static void print_ratio_row(const std::string& label, double ours, double reference, const char* unit);

private:
  measure_t m_measure;
  std::map<std::string, std::vector<double>> m_values;
  std::map<std::string, double> m_medians;
};

// One ratio line of a benchmark against its reference: both named as the reporter keeps them
// ("<function>" or "<function>/<arguments>").
struct ratio_pair_t {
  std::string heading;
  std::string ours;
  std::string reference;
  const char* unit;
};

// The reporter of a program whose benchmarks each have one reference: a line per pair.
class pairs_reporter_t : public median_reporter_t {
public:
  explicit pairs_reporter_t(std::vector<ratio_pair_t> pairs, measure_t measure = measure_t::real_time)
      : median_reporter_t(measure), m_pairs(std::move(pairs)) {}

protected:
  std::string key(const Run& run) const override;
  void print_ratios() override;

private:
  std::vector<ratio_pair_t> m_pairs;
};

// Initialises the library, runs the selected benchmarks through `reporter` and shuts down;
// the process's exit code.
int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter);

} // namespace bench
