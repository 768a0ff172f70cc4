#pragma once
// The engine-extension messages as the session hands them to the application: the coach
// records (their values pass through unchanged; their meaning is the coach protocol's, named
// here by byte offset in the message) and the sink that receives them.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace gs_session::tallowfen {

struct CoachRosterEntry {
  std::array<std::uint8_t, 4> values{};
  std::vector<std::uint8_t> name; // at most 32 bytes, cut at the first zero byte
};

// TALLOWFEN_COACH_ROSTER (0x5660).
struct CoachRoster {
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::uint16_t value4 = 0;
  std::uint32_t value8 = 0;
  std::vector<CoachRosterEntry> entries; // at most 32
};

struct CoachPointer {
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;
  std::uint16_t value2 = 0;
  std::uint16_t value4 = 0;
  std::uint16_t value6 = 0;
  std::array<std::uint8_t, 8> bytes8{};
};

// TALLOWFEN_COACH_POINTERS (0x5662).
struct CoachPointers {
  std::uint32_t value4 = 0;
  std::vector<CoachPointer> pointers; // 1 to 16
};

struct CoachInkPoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// TALLOWFEN_COACH_INK_RELAY (0x5664).
struct CoachInkRelay {
  std::uint16_t value1 = 0;
  std::uint8_t byte3 = 0;
  std::uint32_t value4 = 0;
  std::uint8_t byte8 = 0;
  std::uint16_t value10 = 0;
  std::uint32_t value12 = 0;
  std::array<std::uint8_t, 8> bytes16{};
  std::vector<CoachInkPoint> points; // at most 32
};

// TALLOWFEN_COACH_CLEAR (0x5665).
struct CoachClear {
  std::uint16_t value1 = 0;
  std::uint8_t byte3 = 0;
};

// The player's extension settings, filled by the application before the launch.
struct TallowfenConfig {
  std::uint32_t host_capabilities = 0;   // from the host's server information; 0 when absent
  std::uint32_t client_capabilities = 0; // the player's own word
  std::uint32_t view = 0;                // 0 fit, 1 fill, other values send no view
  std::uint8_t goal = 0;                 // 0 none, 1 performance, 2 balanced, 3 quality
  // 0: the host has no extension; 1: it has, without a capability word; 2: negotiated.
  std::uint8_t mode = 0;

  // In mode 2 client & host; in mode 1 client & 0x9; none (0) in mode 0.
  std::uint32_t effective_capabilities() const;
};

// The extension state of one connection, shared by the control stream and the application.
// So far it holds what the connection set it up with: the capability words and the mode.
class TallowfenSession {
public:
  explicit TallowfenSession(const TallowfenConfig& config)
      : host_capabilities_{config.host_capabilities},
        client_capabilities_{config.client_capabilities}, mode_{config.mode} {}

  std::uint32_t effective_capabilities() const;
  std::uint8_t mode() const {
    std::lock_guard lock{mutex_};
    return mode_;
  }

private:
  mutable std::mutex mutex_;
  std::uint32_t host_capabilities_;
  std::uint32_t client_capabilities_;
  std::uint8_t mode_;
};

// Where decoded extension messages go; called without the session's lock held.
class TallowfenSink {
public:
  virtual ~TallowfenSink() = default;
  virtual void coach_roster(const CoachRoster& roster) = 0;
  virtual void coach_pointers(const CoachPointers& pointers) = 0;
  virtual void coach_ink(const CoachInkRelay& ink) = 0;
  virtual void coach_clear(const CoachClear& clear) = 0;
  // Every other extension message, unchanged.
  virtual void message(std::uint16_t type, std::span<const std::uint8_t> payload) = 0;
};

} // namespace gs_session::tallowfen
