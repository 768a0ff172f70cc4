#include "viewer_rtc/rtc_sdp.h"

#include <charconv>

namespace viewer_rtc {
namespace {

std::vector<std::string_view> lines_of(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    auto line = sdp.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    sdp.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || at != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      break;
    }
    text.remove_prefix(start);
    const auto end = text.find(' ');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end);
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

offer_codec_t* codec_of(offer_section_t& section, int payload_type) {
  for (auto& codec : section.codecs) {
    if (codec.payload_type == payload_type) {
      return &codec;
    }
  }
  return nullptr;
}

// "a=rtpmap:96 H264/90000" → payload type and the rest.
std::optional<std::pair<int, std::string_view>> attribute_of_type(std::string_view line,
                                                                  std::string_view name) {
  if (!starts_with(line, name)) {
    return std::nullopt;
  }
  line.remove_prefix(name.size());
  const auto space = line.find(' ');
  const auto type = number(line.substr(0, space));
  if (!type) {
    return std::nullopt;
  }
  return std::pair{*type, space == std::string_view::npos ? std::string_view{}
                                                          : line.substr(space + 1)};
}

} // namespace

std::optional<std::vector<offer_section_t>> parse_offer(std::string_view sdp) {
  std::vector<offer_section_t> sections;
  for (const auto line : lines_of(sdp)) {
    if (starts_with(line, "m=")) {
      // m=<kind> <port> <proto> <formats...>
      const auto parts = words(line.substr(2));
      if (parts.size() < 3) {
        return std::nullopt;
      }
      offer_section_t section;
      section.kind = std::string{parts[0]};
      section.direction = "sendrecv";
      const bool numbered = section.kind == "video" || section.kind == "audio";
      for (std::size_t i = 3; i < parts.size() && numbered; ++i) {
        const auto type = number(parts[i]);
        if (!type || *type < 0 || *type > 127) {
          return std::nullopt;
        }
        // A type listed twice is one codec, at its first place.
        if (codec_of(section, *type) == nullptr) {
          section.codecs.push_back({*type, {}, {}});
        }
      }
      sections.push_back(std::move(section));
      continue;
    }
    if (sections.empty()) {
      continue;
    }
    auto& section = sections.back();
    if (starts_with(line, "a=mid:")) {
      section.mid = std::string{line.substr(6)};
    } else if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
               line == "a=inactive") {
      section.direction = std::string{line.substr(2)};
    } else if (const auto map = attribute_of_type(line, "a=rtpmap:")) {
      if (auto* codec = codec_of(section, map->first)) {
        codec->name = std::string{map->second.substr(0, map->second.find('/'))};
      }
    } else if (const auto fmtp = attribute_of_type(line, "a=fmtp:")) {
      if (auto* codec = codec_of(section, fmtp->first)) {
        if (!codec->fmtp.empty()) {
          codec->fmtp += ';';
        }
        codec->fmtp += fmtp->second;
      }
    } else if (starts_with(line, "a=extmap:")) {
      const auto parts = words(line.substr(9));
      if (parts.size() >= 2 && parts[1] == playout_delay_uri) {
        // The id may carry a direction ("4/recvonly").
        const auto id = number(parts[0].substr(0, parts[0].find('/')));
        if (id && *id >= 1 && *id <= 14) {
          section.playout_delay_id = *id;
        }
      }
    }
  }
  if (sections.empty()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].mid.empty()) {
      return std::nullopt;
    }
    // A mid names one section: the answer's lines go by it.
    for (std::size_t k = 0; k < i; ++k) {
      if (sections[k].mid == sections[i].mid) {
        return std::nullopt;
      }
    }
  }
  return sections;
}

std::string complete_answer(std::string_view sdp, std::span<const answer_media_t> media) {
  std::string out;
  const answer_media_t* current = nullptr;
  const auto finish_section = [&] {
    if (current == nullptr) {
      return;
    }
    const auto pt = std::to_string(current->payload_type);
    if (current->video) {
      for (const auto* feedback : {"nack", "nack pli", "ccm fir", "goog-remb"}) {
        out += "a=rtcp-fb:" + pt + " " + feedback + "\r\n";
      }
    }
    out += "a=fmtp:" + pt + " " + current->fmtp + "\r\n";
    if (current->playout_delay_id) {
      out += "a=extmap:" + std::to_string(*current->playout_delay_id) + " " +
             std::string{playout_delay_uri} + "\r\n";
    }
    const auto ssrc = std::to_string(current->ssrc);
    out += "a=msid:" + std::string{stream_id} + " " + current->track_id + "\r\n";
    out += "a=ssrc:" + ssrc + " cname:" + std::string{cname} + "\r\n";
    out += "a=ssrc:" + ssrc + " msid:" + std::string{stream_id} + " " + current->track_id +
           "\r\n";
    current = nullptr;
  };
  // Lines of a section are held until its mid is known, which may come after the m= line.
  std::vector<std::string_view> held;
  bool in_section = false;
  const auto flush_held = [&] {
    for (const auto line : held) {
      if (current != nullptr) {
        const auto pt = std::to_string(current->payload_type);
        const auto of_other_type = [&](std::string_view name) {
          const auto attr = attribute_of_type(line, name);
          return attr && attr->first != current->payload_type;
        };
        if (starts_with(line, "a=ssrc:") || starts_with(line, "a=ssrc-group:") ||
            starts_with(line, "a=msid:") || starts_with(line, "a=rtcp-fb:") ||
            starts_with(line, "a=fmtp:") || of_other_type("a=rtpmap:") ||
            (starts_with(line, "a=extmap:") &&
             line.find(playout_delay_uri) != std::string_view::npos)) {
          continue;
        }
        if (starts_with(line, "m=")) {
          // Only the chosen payload type is answered.
          const auto parts = words(line.substr(2));
          if (parts.size() >= 3) {
            out += "m=" + std::string{parts[0]} + " " + std::string{parts[1]} + " " +
                   std::string{parts[2]} + " " + pt + "\r\n";
            continue;
          }
        }
      }
      out += line;
      out += "\r\n";
    }
    held.clear();
  };
  for (const auto line : lines_of(sdp)) {
    if (line.empty()) {
      continue;
    }
    if (starts_with(line, "m=")) {
      flush_held();
      finish_section();
      in_section = true;
    }
    if (!in_section) {
      out += line;
      out += "\r\n";
      continue;
    }
    if (starts_with(line, "a=mid:")) {
      const auto mid = line.substr(6);
      for (const auto& m : media) {
        if (m.mid == mid) {
          current = &m;
        }
      }
    }
    held.push_back(line);
  }
  flush_held();
  finish_section();
  return out;
}

} // namespace viewer_rtc
