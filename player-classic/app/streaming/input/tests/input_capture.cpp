#include "input_capture.h"

#include "connection_state.h"
#include "control_stream.h"
#include "input_stream.h"

#include <protocol/qb_protocol.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace input_test {

namespace {

std::mutex s_Mutex;
std::condition_variable s_Changed;
std::vector<std::string> s_Lines;

int capturePacket(unsigned char* data, int length, std::uint8_t, std::uint32_t, bool) {
  std::lock_guard lock{s_Mutex};
  s_Lines.push_back(describe(std::vector<std::uint8_t>(data, data + length)));
  s_Changed.notify_all();
  return 0;
}

struct reader_t {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at;
  std::uint32_t u8() { return at < bytes.size() ? bytes[at++] : 0; }
  std::uint32_t le16() { return u8() | (u8() << 8); }
  std::uint32_t be16() { return (u8() << 8) | u8(); }
  std::uint32_t le32() { return le16() | (le16() << 16); }
  int s16le() { return static_cast<std::int16_t>(le16()); }
  int s16be() { return static_cast<std::int16_t>(be16()); }
  float f32() {
    const std::uint32_t v = le32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

} // namespace

std::string describe(const std::vector<std::uint8_t>& packet) {
  reader_t r{packet, 4};
  const std::uint32_t type = r.le32();
  switch (type) {
  case 5: {
    const int x = r.s16be();
    const int y = r.s16be();
    r.le16();
    const int w = r.s16be();
    const int h = r.s16be();
    return format("position %d %d in %d %d", x, y, w, h);
  }
  case 7: {
    const int dx = r.s16be();
    const int dy = r.s16be();
    return format("move %d %d", dx, dy);
  }
  case 8:
    return format("press %u", r.u8());
  case 9:
    return format("release %u", r.u8());
  case 10:
    return format("scroll %d", r.s16be());
  case 0x55000001:
    return format("hscroll %d", r.s16be());
  case 12: {
    r.le16();
    const std::uint32_t number = r.le16();
    const std::uint32_t mask = r.le16();
    r.le16();
    std::uint32_t buttons = r.le16();
    const std::uint32_t lt = r.u8();
    const std::uint32_t rt = r.u8();
    const int lx = r.s16le();
    const int ly = r.s16le();
    const int rx = r.s16le();
    const int ry = r.s16le();
    r.le16();
    buttons |= r.le16() << 16;
    return format("pad %u mask %x buttons %x lt %u rt %u ls %d %d rs %d %d", number, mask, buttons,
                  lt, rt, lx, ly, rx, ry);
  }
  case 0x55000004: {
    const std::uint32_t number = r.u8();
    const std::uint32_t kind = r.u8();
    const std::uint32_t caps = r.le16();
    const std::uint32_t buttons = r.le32();
    return format("arrival %u type %u caps %x buttons %x", number, kind, caps, buttons);
  }
  case 0x55000007: {
    const std::uint32_t number = r.u8();
    const std::uint32_t state = r.u8();
    const std::uint32_t percent = r.u8();
    return format("battery %u state %u percent %u", number, state, percent);
  }
  case 0x55000002: {
    const std::uint32_t kind = r.u8();
    r.u8();
    const std::uint32_t rotation = r.le16();
    const std::uint32_t pointer = r.le32();
    const float x = r.f32();
    const float y = r.f32();
    const float pressure = r.f32();
    return format("touch %u pointer %u at %.3f %.3f pressure %.2f rotation %x", kind, pointer, x, y,
                  pressure, rotation);
  }
  case 0x55000003: {
    const std::uint32_t kind = r.u8();
    const std::uint32_t tool = r.u8();
    const std::uint32_t buttons = r.u8();
    r.u8();
    const float x = r.f32();
    const float y = r.f32();
    const float pressure = r.f32();
    const std::uint32_t rotation = r.le16();
    const std::uint32_t tilt = r.u8();
    return format("pen %u tool %u buttons %u at %.3f %.3f pressure %.2f rotation %x tilt %x", kind,
                  tool, buttons, x, y, pressure, rotation, tilt);
  }
  case 0x55000005: {
    const std::uint32_t number = r.u8();
    const std::uint32_t kind = r.u8();
    r.u8();
    const std::uint32_t touchpad = r.u8();
    const std::uint32_t pointer = r.le32();
    const float x = r.f32();
    const float y = r.f32();
    const float pressure = r.f32();
    return format("padtouch %u %u pad %u finger %u at %.2f %.2f pressure %.2f", number, kind,
                  touchpad, pointer, x, y, pressure);
  }
  case 0x55000006: {
    const std::uint32_t number = r.u8();
    const std::uint32_t kind = r.u8();
    r.le16();
    const float x = r.f32();
    const float y = r.f32();
    const float z = r.f32();
    return format("motion %u type %u %.2f %.2f %.2f", number, kind, x, y, z);
  }
  default:
    return format("packet %x", type);
  }
}

capture_t::capture_t(std::uint32_t hostFeatures) {
  clear();
  const int engine[4] = {7, 1, 431, -1};
  std::memcpy(AppVersionQuad, engine, sizeof AppVersionQuad);
  std::memset(&StreamConfig, 0, sizeof StreamConfig);
  for (int i = 0; i < 16; ++i) {
    StreamConfig.remoteInputAesKey[i] = static_cast<std::uint8_t>(i);
    StreamConfig.remoteInputAesIv[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  HostFeatureFlags = hostFeatures;
  initializeControlStream();
  initializeInputStream();
  setInputPacketSender(capturePacket);
  startInputStream();
  // The stream's start-up packet is not the handler's.
  std::unique_lock lock{s_Mutex};
  s_Changed.wait_for(lock, std::chrono::seconds(5), [] { return !s_Lines.empty(); });
  s_Lines.clear();
}

capture_t::~capture_t() {
  stopInputStream();
  destroyInputStream();
  destroyControlStream();
  setInputPacketSender(nullptr);
  HostFeatureFlags = 0;
}

std::vector<std::string> capture_t::lines() const {
  std::lock_guard lock{s_Mutex};
  return s_Lines;
}

bool capture_t::waitFor(const std::string& prefix) const {
  std::unique_lock lock{s_Mutex};
  return s_Changed.wait_for(lock, std::chrono::seconds(5), [&] {
    for (const std::string& line : s_Lines) {
      if (line.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  });
}

std::vector<std::string> capture_t::settle() {
  std::size_t count = static_cast<std::size_t>(-1);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock{s_Mutex};
    if (s_Lines.size() == count) {
      break;
    }
    count = s_Lines.size();
  }
  std::lock_guard lock{s_Mutex};
  std::vector<std::string> out;
  out.swap(s_Lines);
  return out;
}

void capture_t::clear() {
  std::lock_guard lock{s_Mutex};
  s_Lines.clear();
}

} // namespace input_test
