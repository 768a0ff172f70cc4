#pragma once
// Shared by the configuration tests: records back at their defaults before each test, the
// log lines a test made, and a throw-away folder.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "platform/common.h"

namespace config_test {

struct defaults_t {
  config::video_t video = config::video;
  config::audio_t audio = config::audio;
  config::stream_t stream = config::stream;
  config::nvhttp_t nvhttp = config::nvhttp;
  config::input_t input = config::input;
  config::brindlow_t brindlow = config::brindlow;
  config::webrtc_t webrtc = config::webrtc;
  config::rewind_t rewind = config::rewind;
};

// Taken on first use, before any test has changed a record.
inline const defaults_t& defaults() {
  static const defaults_t saved;
  return saved;
}

inline void reset_records() {
  const auto& d = defaults();
  config::video = d.video;
  config::audio = d.audio;
  config::stream = d.stream;
  config::nvhttp = d.nvhttp;
  config::input = d.input;
  config::brindlow = d.brindlow;
  config::webrtc = d.webrtc;
  config::rewind = d.rewind;
  config::modified_config_settings.clear();
}

struct log_line_t {
  int severity;
  std::string text;
};

// Collects every record made while it lives.
class log_capture_t {
public:
  std::vector<log_line_t> lines() {
    std::vector<log_line_t> out;
    for (auto& record : capture_.snapshot()) {
      out.push_back({record.severity, std::move(record.message)});
    }
    return out;
  }

  // How many records of this severity have exactly this text.
  int count(int severity, const std::string& text) { return capture_.count_exact(severity, text); }

  int count_severity(int severity) { return capture_.count_severity(severity); }

private:
  ::test::log_capture_t capture_;
};

// The application data folder of this test process (HOME is a private folder, see the
// test main).
inline std::filesystem::path appdata() {
  return platf::appdata();
}

// Applies option lines as if they were the whole configuration file.
inline int apply_text(std::string_view text) {
  return config::apply_config(config::parse_config(text));
}

} // namespace config_test
