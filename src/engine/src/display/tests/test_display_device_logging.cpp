// The display library's log lines reach the engine's log once the display service installs
// its forwarder, at the engine's level.
#include "display/display_device_logging.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logging.h"
#include "libdisplaydevice/logging.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> log_lines(const fs::path& path) {
  std::ifstream in{path};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(display_device_logging, library_lines_follow_the_engine_level) {
  auto dir = fs::temp_directory_path() / ("tf_display_logging_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto log = dir / "engine.log";
  using level_t = display_device::Logger::LogLevel;
  auto& dd = display_device::Logger::get();

  {
    auto guard = logging::init(6, log.string());
    logging::setup_libdisplaydevice_logging(6);
    EXPECT_TRUE(dd.isLogLevelEnabled(level_t::fatal));
    EXPECT_FALSE(dd.isLogLevelEnabled(level_t::error));
    dd.write(level_t::fatal, "silenced");
    logging::log_flush();
    EXPECT_TRUE(log_lines(log).empty());
  }

  auto guard = logging::init(1, log.string());
  logging::setup_libdisplaydevice_logging(1);
  EXPECT_FALSE(dd.isLogLevelEnabled(level_t::verbose));
  dd.write(level_t::warning, "from the display library");
  dd.write(level_t::debug, "debug too");
  logging::log_flush();
  auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("]: Warning: from the display library"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("]: Debug: debug too"));
  logging::deinit();
  fs::remove_all(dir);
}

} // namespace
