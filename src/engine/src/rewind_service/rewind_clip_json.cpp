// How a clip is described: its JSON, its display name and the points it can be cut at.
#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "rewind_service/rewind_clips.h"

namespace rewind_track {
namespace {

// Bytes a file name may not carry.
bool clip_name_safe(unsigned char c) {
  switch (c) {
  case '"':
  case '*':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '\\':
  case '|':
    return false;
  default:
    return c >= 0x20;
  }
}

nlohmann::json clip_text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

} // namespace

std::string clip_name(const std::string& who, const std::string& title,
                      std::chrono::system_clock::time_point time) {
  std::string name = title;
  if (name.empty()) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char when[64] = {};
    std::strftime(when, sizeof when, "%Y-%m-%d %H.%M.%S", &local);
    name = config::nvhttp.brindlow_name + " - " + (who.empty() ? std::string{"You"} : who) + " - " +
           when;
  }
  for (auto& c : name) {
    if (!clip_name_safe(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

std::vector<std::uint32_t> cuts_ms(const clip_t& clip) {
  std::vector<std::uint32_t> cuts;
  for (const auto& sample : clip.layout.video) {
    if (!sample.key || sample.pts_us < clip.start_us) {
      continue;
    }
    const auto t = static_cast<std::uint32_t>((sample.pts_us - clip.start_us) / 1000);
    if (cuts.empty() || cuts.back() != t) {
      cuts.push_back(t);
    }
  }
  if (cuts.empty() || cuts.front() != 0) {
    cuts.insert(cuts.begin(), 0);
  }
  if (cuts.back() != clip.duration_ms) {
    cuts.push_back(clip.duration_ms);
  }
  return cuts;
}

std::uint32_t fragment_ms(const std::vector<std::uint32_t>& cuts) {
  if (cuts.size() < 2) {
    return 1;
  }
  std::vector<std::uint32_t> gaps;
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    // Cut points only grow; a fall would be a fault, counted as no gap.
    gaps.push_back(cuts[i] > cuts[i - 1] ? cuts[i] - cuts[i - 1] : 0);
  }
  std::sort(gaps.begin(), gaps.end());
  const auto gap = gaps[gaps.size() / 2];
  return gap <= 1 ? 1 : gap;
}

nlohmann::json clip_json(const service_t& s, const clip_t& clip) {
  std::int64_t expires_in_ms = 0;
  if (clip.held) {
    expires_in_ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(clip.hold_until - steady_now(s))
               .count());
  }
  std::string requester;
  if (clip.requester.starts_with("player:")) {
    requester = "player";
  } else if (clip.requester.starts_with("browser:")) {
    requester = "browser";
  }
  const auto cuts = cuts_ms(clip);
  return {
      {"held", clip.held},
      {"expires_in_ms", expires_in_ms},
      {"share_available", clip.mp4.size != 0},
      {"id", clip.id},
      {"name", clip.name},
      {"guest", clip.guest},
      {"guest_name", clip.guest_name},
      {"duration_ms", clip.duration_ms},
      {"bytes", clip.bytes},
      {"created_unix_ms", clip.created_unix_ms},
      {"width", clip.width},
      {"height", clip.height},
      {"fps", clip.fps},
      {"kbps", clip.kbps},
      {"quality", clip.quality},
      {"in_memory", clip.file.empty()},
      {"file", clip_text_or_null(clip.file)},
      {"start_us", clip.start_us},
      {"end_us", clip.end_us},
      {"cuts_ms", cuts},
      {"fragment_ms", fragment_ms(cuts)},
      {"title", clip_text_or_null(clip.title)},
      {"source", clip_text_or_null(clip.source)},
      {"requester", clip_text_or_null(requester)},
  };
}

} // namespace rewind_track
