// Cloud clip parts: keys, locked files, progress, tiers and the record of ended parts.
#include "rewind_service/rewind_cloud.h"

#include <algorithm>

#include "core/crypto.h"
#include "rewind_service/rewind_clips.h"

namespace rewind_track {

std::string cloud_key(std::string_view clip, int part) {
  return std::string{clip} + "/" + std::to_string(part);
}

std::shared_ptr<const cloud_file_t> locked_file(std::span<const std::uint8_t> bytes,
                                                std::string_view type) {
  auto file = std::make_shared<cloud_file_t>();
  if (!bytes.empty() &&
      (!file->bytes.reserve(round_to_page(bytes.size())) || !file->bytes.append(bytes))) {
    return nullptr;
  }
  const auto digest =
      crypto::hash(std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  file->sha256 = to_hex(digest);
  file->type = std::string{type};
  return file;
}

std::shared_ptr<const cloud_file_t> locked_file_of(secure_buffer_t bytes, std::string_view type) {
  auto file = std::make_shared<cloud_file_t>();
  const auto digest = crypto::hash(
      std::string_view{reinterpret_cast<const char*>(bytes.data), bytes.size});
  file->bytes = std::move(bytes);
  file->sha256 = to_hex(digest);
  file->type = std::string{type};
  return file;
}

std::pair<std::uint32_t, std::uint32_t> cloud_progress(const cloud_part_t& part) {
  std::uint64_t total = 0;
  std::uint64_t sent = 0;
  for (const auto& [name, file] : part.files) {
    total += file->bytes.size;
    if (const auto it = part.sent.find(name); it != part.sent.end()) {
      sent += std::min<std::uint64_t>(file->bytes.size, it->second);
    }
  }
  const auto total_kib = static_cast<std::uint32_t>((total + 1023) / 1024);
  const auto sent_kib = sent < total ? static_cast<std::uint32_t>(sent / 1024) : total_kib;
  return {sent_kib, total_kib};
}

const char* tier_name(std::uint8_t tier) {
  static constexpr const char* names[] = {"standard", "high", "max"};
  return names[std::min<std::uint8_t>(tier, 2)];
}

std::shared_ptr<cloud_part_t> cloud_ready(const service_t& s, std::string_view key) {
  const auto it = s.cloud_parts.find(key);
  return it == s.cloud_parts.end() ? nullptr : it->second;
}

bool cloud_asking(const service_t& s, std::string_view key) {
  return std::any_of(s.requests.begin(), s.requests.end(), [&](const auto& entry) {
    const auto& request = entry.second;
    return !request.cloud_clip.empty() &&
           cloud_key(request.cloud_clip, static_cast<int>(request.part_index)) == key;
  });
}

std::uint64_t cloud_bytes(const service_t& s) {
  std::uint64_t total = 0;
  for (const auto& [key, part] : s.cloud_parts) {
    for (const auto& [name, file] : part->files) {
      total += file->bytes.capacity;
    }
  }
  return total;
}

void cloud_end(service_t& s, std::string_view key, std::string_view state,
               std::string_view reason) {
  s.cloud_ended.insert_or_assign(std::string{key}, cloud_ended_t{.state = std::string{state},
                                                                 .reason = std::string{reason},
                                                                 .time = steady_now(s)});
  s.cloud_changed = true;
}

void cloud_status_to(service_t& s, const cloud_part_t& part, clip_status_e status, std::uint32_t a,
                     std::uint32_t b, callbacks_t& callbacks) {
  if (part.viewer.empty()) {
    return;
  }
  const auto viewer = s.viewers.find(part.viewer);
  if (viewer == s.viewers.end()) {
    return;
  }
  clip_status_t message;
  message.status = static_cast<std::uint8_t>(status);
  message.tag = part.tag;
  message.duration_ms = part.duration_ms;
  std::copy_n(part.clip.begin(), std::min(message.id.size(), part.clip.size()), message.id.begin());
  message.sent_kib = a;
  message.total_kib = b;
  queue_clip_status(viewer->second, message, callbacks);
}

bool cloud_part_exists(const service_t& s, std::string_view clip, std::uint32_t index) {
  const auto key = cloud_key(clip, static_cast<int>(index));
  return s.cloud_parts.contains(key) || s.cloud_building.contains(key);
}

void freeze_low(service_t& s, request_t& request, std::uint64_t) {
  // The main chunks already sit at or above the viewer's floor, and the low ones must start
  // no earlier than the first of them.
  const auto& low = s.ring.chunks[1];
  if (request.chunks.empty() || low.empty()) {
    return;
  }
  const auto start = request.chunks.front()->start_us;
  const auto generation = request.chunks.front()->size_generation;
  for (const auto& chunk : low) {
    if (chunk->start_us >= start && chunk->start_us < request.end_us &&
        chunk->end_us > request.start_us && chunk->size_generation == generation) {
      request.low_chunks.push_back(chunk);
    }
  }
}

std::uint8_t tier_now(const service_t& s) {
  if (const auto* quality = find_quality(s.settings.quality); quality && quality->near_lossless) {
    return 2;
  }
  return s.plan.main.height > 1440 || s.plan.main.fps > 60 ? 1 : 0;
}

} // namespace rewind_track
