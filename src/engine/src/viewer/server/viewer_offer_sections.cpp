#include "viewer/server/viewer_offer_sections.h"

#include <charconv>
#include <optional>

namespace webrtc_viewer {

namespace {

constexpr int max_payload_type = 127;

std::optional<int> payload_type(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 ||
      value > max_payload_type) {
    return std::nullopt;
  }
  return value;
}

// The words of a line separated by single or repeated spaces.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      break;
    }
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return out;
}

codec_offer_t* codec_of(offer_section_t& section, int type) {
  for (codec_offer_t& codec : section.codecs) {
    if (codec.payload_type == type) {
      return &codec;
    }
  }
  return nullptr;
}

// "<payload type> <rest>" of an rtpmap or fmtp attribute.
std::optional<std::pair<int, std::string_view>> numbered(std::string_view value) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const auto type = payload_type(value.substr(0, space));
  if (!type) {
    return std::nullopt;
  }
  return std::pair{*type, value.substr(space + 1)};
}

void read_attribute(offer_section_t& section, std::string_view line) {
  if (line.starts_with("a=mid:")) {
    section.mid = std::string(line.substr(6));
  } else if (line.starts_with("a=rtpmap:")) {
    if (const auto entry = numbered(line.substr(9))) {
      if (codec_offer_t* codec = codec_of(section, entry->first)) {
        codec->name = std::string(entry->second.substr(0, entry->second.find('/')));
      }
    }
  } else if (line.starts_with("a=fmtp:")) {
    if (const auto entry = numbered(line.substr(7))) {
      if (codec_offer_t* codec = codec_of(section, entry->first)) {
        if (!codec->fmtp.empty()) {
          codec->fmtp += ';';
        }
        codec->fmtp += entry->second;
      }
    }
  }
}

} // namespace

std::vector<offer_section_t> offer_sections(std::string_view sdp) {
  std::vector<offer_section_t> sections;
  while (!sdp.empty()) {
    const std::size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp.remove_prefix(end == std::string_view::npos ? sdp.size() : end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("m=")) {
      const auto parts = words(line.substr(2));
      offer_section_t section;
      section.media = parts.empty() ? std::string() : std::string(parts[0]);
      // m=<media> <port> <proto> <format>...
      for (std::size_t i = 3; i < parts.size(); ++i) {
        const auto type = payload_type(parts[i]);
        if (type && !codec_of(section, *type)) {
          section.codecs.push_back({*type, {}, {}});
        }
      }
      sections.push_back(std::move(section));
    } else if (!sections.empty()) {
      read_attribute(sections.back(), line);
    }
  }
  return sections;
}

} // namespace webrtc_viewer
