#pragma once
// The records of cloud clip parts: one file of a part, a prepared part and what is kept of a
// part once it ended. Guarded by the service mutex, except the files, which senders read
// without it through their shared pointers.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "rewind/rewind_locked.h"

namespace rewind_track {

// One file of a part, never changed once made.
struct cloud_file_t {
  secure_buffer_t bytes; // capacity: the size rounded up to whole pages
  std::string sha256;    // 64 lower-case hexadecimal digits
  std::string type;      // "video/mp4" or "image/jpeg"
};

struct cloud_part_t {
  std::string clip;
  std::int32_t part = 0;
  std::string request;
  std::string viewer; // empty when the host made the part
  std::string requester;
  std::string name;
  std::uint16_t tag = 0;
  std::string approved_by; // "owner", "always" or "prompt"
  bool sound = false;
  std::string tier;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::uint32_t duration_ms = 0;
  std::map<std::string, std::shared_ptr<const cloud_file_t>, std::less<>> files;
  nlohmann::json json = nlohmann::json::object();
  std::map<std::string, std::uint64_t, std::less<>> sent;
  std::chrono::steady_clock::time_point last_activity{};
  std::chrono::steady_clock::time_point last_notify{};
};

// A part whose files are being made outside the service mutex: the cloud sees it as still
// asked for until it is ready or has failed.
struct cloud_building_t {
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::string account;
};

struct cloud_ended_t {
  std::string state;
  std::string reason;
  std::chrono::steady_clock::time_point time{};
};

} // namespace rewind_track
