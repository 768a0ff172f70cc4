// Identity of a virtual monitor (GUID, its text form, serial numbers) and the edits of the
// "mttvdd" driver's settings document. The document is edited as text, never parsed as
// XML, so that everything not touched comes back byte for byte.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/byte_order.h"
#include "core/crypto.h"
#include "core/utility.h"
#include "display/virtual_display.h"

namespace virtual_display {
namespace {

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char upper_hex[] = "0123456789ABCDEF";

// Where the line holding `pos` begins.
std::size_t line_start(std::string_view text, std::size_t pos) {
  const auto newline = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || newline == std::string_view::npos) {
    return 0;
  }
  return newline + 1;
}

std::uint32_t rounded_hz(std::uint32_t refresh_mhz) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(refresh_mhz) + 500) / 1000);
}

} // namespace

guid_t monitor_guid(std::string_view identity) {
  std::string text{"tallowfen-vdd\n"};
  text.append(identity);
  const auto digest = crypto::hash(text);
  guid_t guid{};
  std::copy_n(digest.begin(), guid.size(), guid.begin());
  guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x50);
  guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
  return guid;
}

std::string guid_string(const guid_t& guid) {
  std::string text{"{"};
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += lower_hex[guid[i] >> 4];
    text += lower_hex[guid[i] & 0x0F];
  }
  text += '}';
  return text;
}

std::optional<guid_t> parse_guid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  guid_t guid{};
  std::size_t pos = 1;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != '-') {
        return std::nullopt;
      }
      ++pos;
    }
    const int high = util::strict_hex_digit(text[pos]);
    const int low = util::strict_hex_digit(text[pos + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    guid[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  return guid;
}

std::uint32_t edid_serial_number(const guid_t& guid) {
  return byte_order::load_be32(guid.data() + 12);
}

std::string monitor_serial(const guid_t& guid) {
  std::string text;
  for (std::size_t i = 10; i < guid.size(); ++i) {
    text += upper_hex[guid[i] >> 4];
    text += upper_hex[guid[i] & 0x0F];
  }
  return text;
}

std::optional<std::int32_t> tag_int(std::string_view text, std::string_view tag) {
  std::string open{"<"};
  open.append(tag);
  open += '>';
  const auto found = text.find(open);
  if (found == std::string_view::npos) {
    return std::nullopt;
  }
  auto pos = found + open.size();
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
    ++pos;
  }
  std::int32_t value = 0;
  const auto* first = text.data() + pos;
  const auto* last = text.data() + text.size();
  // from_chars takes an optional '-' and refuses '+', an empty run and overflow.
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || end == first) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> mttvdd_settings_with_mode(std::string_view document,
                                                     const display_mode_t& mode) {
  if (document.find("<vdd_settings") == std::string_view::npos) {
    return std::nullopt;
  }
  std::string doc{document};
  const auto hz = rounded_hz(mode.refresh_mhz);
  const auto equals = [](std::optional<std::int32_t> value, std::uint32_t wanted) {
    return value && *value >= 0 && static_cast<std::uint32_t>(*value) == wanted;
  };

  bool listed = false;
  for (auto open = doc.find("<resolution>"); open != std::string::npos;
       open = doc.find("<resolution>", open + 1)) {
    const auto close = doc.find("</resolution>", open);
    if (close == std::string::npos) {
      break;
    }
    const std::string_view block{doc.data() + open, close - open};
    if (equals(tag_int(block, "width"), mode.width) &&
        equals(tag_int(block, "height"), mode.height) &&
        equals(tag_int(block, "refresh_rate"), hz)) {
      listed = true;
      break;
    }
  }

  if (!listed) {
    char block[256];
    std::snprintf(block, sizeof(block),
                  "        <resolution>\n            <width>%u</width>\n            "
                  "<height>%u</height>\n            <refresh_rate>%u</refresh_rate>\n        "
                  "</resolution>\n",
                  mode.width, mode.height, hz);
    if (const auto end = doc.find("</resolutions>"); end != std::string::npos) {
      doc.insert(line_start(doc, end), block);
    } else if (const auto settings_end = doc.find("</vdd_settings>");
               settings_end != std::string::npos) {
      doc.insert(line_start(doc, settings_end),
                 std::string{"    <resolutions>\n"} + block + "    </resolutions>\n");
    } else {
      return std::nullopt;
    }
  }

  if (const auto global_end = doc.find("</global>"); global_end != std::string::npos) {
    bool has_rate = false;
    const auto global_start = doc.find("<global>");
    if (global_start != std::string::npos && global_start < global_end) {
      for (auto entry = doc.find("<g_refresh_rate>", global_start);
           entry != std::string::npos && entry < global_end;
           entry = doc.find("<g_refresh_rate>", entry + 1)) {
        const std::string_view rest{doc.data() + entry, global_end - entry};
        if (equals(tag_int(rest, "g_refresh_rate"), hz)) {
          has_rate = true;
          break;
        }
      }
    }
    if (!has_rate) {
      doc.insert(line_start(doc, global_end),
                 "        <g_refresh_rate>" + std::to_string(hz) + "</g_refresh_rate>\n");
    }
  }
  return doc;
}

std::optional<std::int32_t> mttvdd_monitor_count(std::string_view document) {
  const auto open = document.find("<monitors>");
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  const auto close = document.find("</monitors>", open);
  const auto section = document.substr(
      open, close == std::string_view::npos ? std::string_view::npos : close - open);
  return tag_int(section, "count");
}

} // namespace virtual_display
