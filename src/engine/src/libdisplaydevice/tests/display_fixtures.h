#pragma once
// Shared helpers of the display library tests: a scriptable display system installed as
// the stand-in's backend, EDID byte blocks, and log capture.

#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/types.h"

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace display_device::test {

using macsim::display::display_mode_t;
using macsim::display::fake_backend_t;
using macsim::display::registry_entry_t;

// Installs a fresh fake display system for the life of the object.
class fake_displays_t {
public:
  fake_displays_t() : backend{std::make_shared<fake_backend_t>()} {
    macsim::display::setBackend(backend);
  }
  ~fake_displays_t() { macsim::display::setBackend(nullptr); }
  fake_displays_t(const fake_displays_t&) = delete;
  fake_displays_t& operator=(const fake_displays_t&) = delete;

  fake_backend_t* operator->() const { return backend.get(); }

  std::shared_ptr<fake_backend_t> backend;
};

inline display_mode_t mode(std::uint32_t id, std::size_t width, std::size_t height, double hz) {
  return display_mode_t{id, width, height, width, height, hz, true};
}

// The usual modes of the test displays: ids 1..4.
inline std::vector<display_mode_t> standardModes() {
  return {mode(1, 1920, 1080, 60.0), mode(2, 1920, 1080, 120.0), mode(3, 1280, 720, 60.0),
          mode(4, 2560, 1440, 59.94)};
}

inline fake_backend_t::display_t display(std::uint32_t id, bool main = false) {
  fake_backend_t::display_t display;
  display.id = id;
  display.main = main;
  display.modes = standardModes();
  display.current_mode = 1;
  return display;
}

// A VESA EDID base block (version 1.4) as a monitor sends it: header, identity, a
// 1920x1080@60 detailed timing, a range descriptor, a monitor name and a checksum; with
// `extensions` CTA blocks after it.
inline std::vector<std::uint8_t> makeEdid(const std::string& manufacturer, std::uint16_t product,
                                          std::uint32_t serial, const std::string& name,
                                          int extensions = 0) {
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), edid.begin());
  const auto letter = [&](int i) { return static_cast<std::uint16_t>(manufacturer[i] - 'A' + 1); };
  const std::uint16_t packed =
      static_cast<std::uint16_t>((letter(0) << 10) | (letter(1) << 5) | letter(2));
  edid[8] = static_cast<std::uint8_t>(packed >> 8);
  edid[9] = static_cast<std::uint8_t>(packed & 0xFF);
  edid[10] = static_cast<std::uint8_t>(product & 0xFF);
  edid[11] = static_cast<std::uint8_t>(product >> 8);
  for (int i = 0; i < 4; ++i) {
    edid[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  }
  edid[16] = 12; // week
  edid[17] = 32; // 2022
  edid[18] = 1;  // version 1.4
  edid[19] = 4;
  edid[20] = 0xA5; // digital, 8 bits, DisplayPort
  edid[21] = 53;   // 53 x 30 cm
  edid[22] = 30;
  edid[23] = 120;  // gamma 2.2
  edid[24] = 0x3A; // RGB 4:4:4, sRGB, preferred timing is native
  const std::uint8_t chroma[] = {0xEE, 0x95, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::copy(std::begin(chroma), std::end(chroma), edid.begin() + 25);
  edid[35] = 0x21; // 640x480@60, 800x600@60
  edid[36] = 0x08;
  for (int i = 38; i < 54; ++i) {
    edid[i] = 0x01; // unused standard timings
  }
  // 1920x1080@60: 148.5 MHz, blanking 280/45, sync 88+44 / 4+5.
  const std::uint8_t timing[] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                 0x2C, 0x45, 0x00, 0x13, 0x2B, 0x21, 0x00, 0x00, 0x1E};
  std::copy(std::begin(timing), std::end(timing), edid.begin() + 54);
  const std::uint8_t range[] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x30, 0x4C, 0x1E, 0x53,
                                0x11, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::copy(std::begin(range), std::end(range), edid.begin() + 72);
  edid[93] = 0xFC; // monitor name
  for (std::size_t i = 0; i < 13; ++i) {
    edid[95 + i] =
        i < name.size() ? static_cast<std::uint8_t>(name[i]) : (i == name.size() ? 0x0A : 0x20);
  }
  edid[111] = 0x10; // dummy descriptor
  edid[126] = static_cast<std::uint8_t>(extensions);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) {
    sum += edid[i];
  }
  edid[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);

  for (int block = 0; block < extensions; ++block) {
    std::vector<std::uint8_t> cta(128, 0);
    cta[0] = 0x02; // CTA-861
    cta[1] = 0x03;
    cta[2] = 0x04; // no data blocks, descriptors from byte 4
    unsigned cta_sum = 0;
    for (int i = 0; i < 127; ++i) {
      cta_sum += cta[i];
    }
    cta[127] = static_cast<std::uint8_t>((256 - cta_sum % 256) % 256);
    edid.insert(edid.end(), cta.begin(), cta.end());
  }
  return edid;
}

inline EdidBytes toBytes(const std::vector<std::uint8_t>& data) {
  EdidBytes bytes(data.size());
  std::transform(data.begin(), data.end(), bytes.begin(),
                 [](std::uint8_t b) { return std::byte{b}; });
  return bytes;
}

// Collects every library log line (at the given level and above) for the life of the
// object, and restores the default output afterwards.
class log_capture_t {
public:
  explicit log_capture_t(Logger::LogLevel level = Logger::LogLevel::verbose) {
    Logger::get().setLogLevel(level);
    Logger::get().setCustomCallback([this](Logger::LogLevel log_level, std::string message) {
      std::lock_guard lock{m_mutex};
      m_lines.emplace_back(log_level, std::move(message));
    });
  }
  ~log_capture_t() {
    Logger::get().setCustomCallback(nullptr);
    Logger::get().setLogLevel(Logger::LogLevel::info);
  }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::vector<std::pair<Logger::LogLevel, std::string>> lines() const {
    std::lock_guard lock{m_mutex};
    return m_lines;
  }
  // True when some line at this level contains the text.
  bool contains(Logger::LogLevel level, const std::string& text) const {
    std::lock_guard lock{m_mutex};
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const auto& line) {
      return line.first == level && line.second.find(text) != std::string::npos;
    });
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock{m_mutex};
    return static_cast<std::size_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& line) {
          return line.second.find(text) != std::string::npos;
        }));
  }
  void clear() {
    std::lock_guard lock{m_mutex};
    m_lines.clear();
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<Logger::LogLevel, std::string>> m_lines;
};

} // namespace display_device::test
