#include "viewer_server/viewer_codec_choice.h"

#include <algorithm>
#include <cctype>

namespace webrtc_viewer {

namespace {

constexpr std::string_view h264_answer_fmtp =
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=";
constexpr std::string_view opus_answer_fmtp = "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1";
// Constrained Baseline 3.1, what a browser means by H.264 without a profile-level-id.
constexpr std::string_view default_profile_level_id = "42e01f";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Not a codec of its own: repair and redundancy streams ride on another payload type.
bool is_helper(std::string_view name) {
  return iequals(name, "rtx") || iequals(name, "red") || iequals(name, "ulpfec") ||
         iequals(name, "flexfec-03");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Baseline 1, Main 2, High 3; 0 for any other profile or a malformed id.
int profile_rank(std::string_view profile_level_id) {
  if (profile_level_id.size() != 6 || !std::all_of(profile_level_id.begin(), profile_level_id.end(),
                                                   [](char c) { return hex_digit(c) >= 0; })) {
    return 0;
  }
  switch (hex_digit(profile_level_id[0]) * 16 + hex_digit(profile_level_id[1])) {
  case 0x42:
    return 1;
  case 0x4d:
    return 2;
  case 0x64:
    return 3;
  default:
    return 0;
  }
}

// True when `key` is absent from `fmtp` or exactly `value`.
bool absent_or(std::string_view fmtp, std::string_view key, std::string_view value) {
  const auto found = fmtp_value(fmtp, key);
  return !found || *found == value;
}

} // namespace

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

std::optional<std::string_view> fmtp_value(std::string_view fmtp, std::string_view key) {
  for (const std::string_view raw : split(fmtp, ';')) {
    const std::string_view part = trim(raw);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    if (iequals(trim(part.substr(0, eq)), key)) {
      return trim(part.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::optional<codec_choice_t> choose_video(const std::vector<codec_offer_t>& offers,
                                           bool hevc_allowed, bool av1_allowed) {
  const auto first = std::find_if(offers.begin(), offers.end(),
                                  [](const codec_offer_t& o) { return !is_helper(o.name); });
  if (first != offers.end()) {
    if (av1_allowed && iequals(first->name, "AV1") && absent_or(first->fmtp, "profile", "0")) {
      return codec_choice_t{first->payload_type, first->fmtp, codec_av1};
    }
    if (hevc_allowed && iequals(first->name, "H265") && absent_or(first->fmtp, "profile-id", "1")) {
      return codec_choice_t{first->payload_type, first->fmtp, codec_hevc};
    }
  }
  return choose_h264(offers);
}

std::optional<codec_choice_t> choose_h264(const std::vector<codec_offer_t>& offers) {
  const codec_offer_t* best = nullptr;
  std::string_view best_id;
  int best_rank = 0;
  for (const codec_offer_t& offer : offers) {
    // Without packetization-mode the mode is 0, which cannot carry our frames.
    if (!iequals(offer.name, "H264") || fmtp_value(offer.fmtp, "packetization-mode") != "1") {
      continue;
    }
    const std::string_view id =
        fmtp_value(offer.fmtp, "profile-level-id").value_or(default_profile_level_id);
    const int rank = profile_rank(id);
    if (rank > best_rank) {
      best = &offer;
      best_id = id;
      best_rank = rank;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return codec_choice_t{best->payload_type, std::string(h264_answer_fmtp) + std::string(best_id),
                        codec_h264};
}

std::optional<codec_choice_t> choose_opus(const std::vector<codec_offer_t>& offers) {
  const auto opus = std::find_if(offers.begin(), offers.end(),
                                 [](const codec_offer_t& o) { return iequals(o.name, "opus"); });
  if (opus == offers.end()) {
    return std::nullopt;
  }
  return codec_choice_t{opus->payload_type, std::string(opus_answer_fmtp), 0};
}

} // namespace webrtc_viewer
