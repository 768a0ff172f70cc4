#pragma once
// Collects the engine's log records for a test while it lives.

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/logging.h"

namespace test {

struct log_record_t {
  int severity;
  std::string message;
};

class log_capture_t {
public:
  log_capture_t() { logging::set_observer(&observe, this); }
  ~log_capture_t() { stop(); }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  // Stops collecting early; what was seen stays.
  void stop() {
    if (attached_) {
      logging::set_observer(nullptr, nullptr);
      attached_ = false;
    }
  }

  // How many records contain text.
  int count(std::string_view text) const {
    return count_if([&](const log_record_t& r) { return contains_text(r, text); });
  }
  // How many records of this severity are exactly text.
  int count_exact(int severity, std::string_view text) const {
    return count_if(
        [&](const log_record_t& r) { return r.severity == severity && r.message == text; });
  }
  int count_severity(int severity) const {
    return count_if([&](const log_record_t& r) { return r.severity == severity; });
  }
  // Whether any record contains text.
  bool contains(std::string_view text) const { return count(text) > 0; }
  // Whether a record of this severity contains text.
  bool has(int severity, std::string_view text) const {
    return count_if([&](const log_record_t& r) {
             return r.severity == severity && contains_text(r, text);
           }) > 0;
  }
  // Whether a record of this severity starts with prefix.
  bool has_prefix(int severity, std::string_view prefix) const {
    return count_if([&](const log_record_t& r) {
             return r.severity == severity && r.message.starts_with(prefix);
           }) > 0;
  }

  // Writes the first and last lines seen to the stream: what a failed test shows of why.
  void print_ends(std::ostream& out, std::size_t each = 40) const {
    const auto seen = messages();
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (i < each || i + each >= seen.size()) {
        out << "log: " << seen[i] << "\n";
      }
    }
  }

  std::vector<log_record_t> snapshot() const {
    std::lock_guard guard{lock};
    return records;
  }
  std::vector<std::string> messages() const {
    std::lock_guard guard{lock};
    return lines;
  }
  std::vector<std::string> messages(int severity) const {
    std::lock_guard guard{lock};
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.severity == severity) {
        out.push_back(r.message);
      }
    }
    return out;
  }
  // Hands over every record so far and starts afresh.
  std::vector<log_record_t> take() {
    std::lock_guard guard{lock};
    lines.clear();
    return std::exchange(records, {});
  }
  void clear() {
    std::lock_guard guard{lock};
    lines.clear();
    records.clear();
  }

  mutable std::mutex lock;
  std::vector<std::string> lines;
  std::vector<log_record_t> records;

private:
  static bool contains_text(const log_record_t& r, std::string_view text) {
    return r.message.find(text) != std::string::npos;
  }
  template <typename pred_t> int count_if(pred_t pred) const {
    std::lock_guard guard{lock};
    return static_cast<int>(std::count_if(records.begin(), records.end(), pred));
  }
  static void observe(int severity, const std::string& message, void* user) {
    auto* self = static_cast<log_capture_t*>(user);
    std::lock_guard guard{self->lock};
    self->lines.push_back(message);
    self->records.push_back({severity, message});
  }

  bool attached_ = true;
};

} // namespace test
