#include "player/capabilities.h"

#include "core/json_value.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace player {
namespace {

namespace cj = core::json;

bool holds(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Reads the members of one object strictly: a member named twice or of the wrong type marks
// the whole document unreadable.
class StrictObject {
public:
  StrictObject(const cj::Object& object, std::string where)
      : m_object(object), m_where(std::move(where)) {}

  const std::string& error() const { return m_error; }
  bool ok() const { return m_error.empty(); }

  const cj::Value* member(std::string_view name) {
    bool duplicate = false;
    const auto* found = cj::find_once(m_object, name, duplicate);
    if (duplicate) {
      fail("duplicate field `" + std::string{name} + "`");
      return nullptr;
    }
    return found;
  }
  void text(std::string_view name, std::string& out) {
    if (const auto* value = member(name)) {
      if (const auto* s = value->string()) {
        out = *s;
      } else {
        wrong(name, "a string");
      }
    }
  }
  void optional_text(std::string_view name, std::optional<std::string>& out) {
    if (const auto* value = member(name); value && !value->is_null()) {
      if (const auto* s = value->string()) {
        out = *s;
      } else {
        wrong(name, "a string or null");
      }
    }
  }
  void flag(std::string_view name, bool& out) {
    if (const auto* value = member(name)) {
      if (const auto* b = value->boolean()) {
        out = *b;
      } else {
        wrong(name, "a boolean");
      }
    }
  }
  template <class N>
  void number(std::string_view name, N& out) {
    if (const auto* value = member(name)) {
      if (auto n = value->unsigned_number(std::numeric_limits<N>::max())) {
        out = static_cast<N>(*n);
      } else {
        wrong(name, "an unsigned integer that fits");
      }
    }
  }
  // `required`: absence is an error too.
  bool words(std::string_view name, std::vector<std::string>& out, bool required = false) {
    const auto* value = member(name);
    if (value == nullptr) {
      if (required && ok()) {
        fail("missing field `" + std::string{name} + "`");
      }
      return false;
    }
    const auto* array = value->array();
    if (array == nullptr) {
      wrong(name, "a sequence of strings");
      return false;
    }
    for (const auto& item : *array) {
      const auto* s = item.string();
      if (s == nullptr) {
        wrong(name, "a sequence of strings");
        return false;
      }
      out.push_back(*s);
    }
    return true;
  }
  void wrong(std::string_view name, std::string_view expected) {
    fail("invalid type for `" + std::string{name} + "`, expected " + std::string{expected});
  }
  void fail(std::string text) {
    if (m_error.empty()) {
      m_error = m_where.empty() ? std::move(text) : m_where + ": " + std::move(text);
    }
  }

private:
  const cj::Object& m_object;
  std::string m_where;
  std::string m_error;
};

std::optional<DecoderCaps> read_decoder(const cj::Value& value, StrictObject& outer,
                                        const std::string& codec) {
  const auto* object = value.object();
  if (object == nullptr) {
    outer.wrong("decoders." + codec, "an object");
    return std::nullopt;
  }
  StrictObject reader{*object, "decoders." + codec};
  DecoderCaps caps;
  reader.flag("yuv420", caps.yuv420);
  reader.flag("yuv444", caps.yuv444);
  reader.flag("bit10", caps.bit10);
  reader.flag("hdr", caps.hdr);
  if (!reader.ok()) {
    outer.fail(reader.error());
    return std::nullopt;
  }
  return caps;
}

std::optional<DisplayCaps> read_display(const cj::Value& value, StrictObject& outer) {
  const auto* object = value.object();
  if (object == nullptr) {
    outer.wrong("display", "an object or null");
    return std::nullopt;
  }
  StrictObject reader{*object, "display"};
  DisplayCaps caps;
  reader.number("width", caps.width);
  reader.number("height", caps.height);
  reader.number("refresh_hz", caps.refresh_hz);
  reader.flag("hdr", caps.hdr);
  if (!reader.ok()) {
    outer.fail(reader.error());
    return std::nullopt;
  }
  return caps;
}

nlohmann::json words_json(const std::vector<std::string_view>& words) {
  auto out = nlohmann::json::array();
  for (auto word : words) {
    out.push_back(std::string{word});
  }
  return out;
}

// The player's decoder entry for codec `index`: none when the decoders are unknown, a
// default (all false) entry when the codec is missing.
std::optional<DecoderCaps> decoder_of(
    const std::optional<std::map<std::string, DecoderCaps>>& decoders, std::size_t index) {
  if (!decoders) {
    return std::nullopt;
  }
  const auto it = decoders->find(std::string{codec_words[index]});
  return it == decoders->end() ? DecoderCaps{} : it->second;
}

bool host_allows(const std::optional<std::array<bool, 3>>& flags, std::size_t index) {
  return !flags || (*flags)[index];
}

} // namespace

bool Capabilities::has_mic(const std::optional<Capabilities>& capabilities) {
  return capabilities && holds(capabilities->caps, "mic") && holds(capabilities->options, "--mic");
}

std::variant<Capabilities, std::string> read_capabilities(std::string_view text) {
  std::string parse_error;
  const auto value = cj::parse(text, &parse_error);
  if (!value) {
    return parse_error;
  }
  const auto* object = value->object();
  if (object == nullptr) {
    return std::string{"invalid type: expected a capabilities object"};
  }
  StrictObject reader{*object, ""};
  Capabilities caps;
  reader.text("tallowfen_version", caps.tallowfen_version);
  reader.number("protocol_revision", caps.protocol_revision);
  reader.text("tfcaps", caps.tfcaps);
  reader.words("caps", caps.caps);
  reader.words("commands", caps.commands);
  reader.words("options", caps.options, true);
  reader.words("stdin_commands", caps.stdin_commands);
  reader.words("goals", caps.goals);
  reader.optional_text("default_goal", caps.default_goal);
  if (const auto* decoders = reader.member("decoders"); decoders && !decoders->is_null()) {
    if (const auto* map = decoders->object()) {
      std::map<std::string, DecoderCaps> read;
      for (const auto& [codec, entry] : *map) {
        if (read.contains(codec)) {
          reader.fail("duplicate field `" + codec + "`");
          break;
        }
        if (auto decoder = read_decoder(entry, reader, codec)) {
          read.emplace(codec, *decoder);
        }
      }
      caps.decoders = std::move(read);
    } else {
      reader.wrong("decoders", "an object or null");
    }
  }
  if (const auto* display = reader.member("display"); display && !display->is_null()) {
    caps.display = read_display(*display, reader);
  }
  reader.words("tools", caps.tools);
  if (!reader.ok()) {
    return reader.error();
  }
  return caps;
}

std::variant<Pairing, std::string> read_pairing(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::string{"the pairing answer is not JSON"};
  }
  if (!value.is_object()) {
    return std::string{"invalid type: expected a pairing object"};
  }
  Pairing pairing;
  const auto cert = value.find("server_cert");
  if (cert == value.end()) {
    return std::string{"missing field `server_cert`"};
  }
  if (!cert->is_string()) {
    return std::string{"invalid type for `server_cert`, expected a string"};
  }
  pairing.server_cert = cert->get<std::string>();
  if (const auto app = value.find("app"); app != value.end()) {
    if (!app->is_string()) {
      return std::string{"invalid type for `app`, expected a string"};
    }
    pairing.app = app->get<std::string>();
  }
  if (const auto name = value.find("host_name"); name != value.end() && !name->is_null()) {
    if (!name->is_string()) {
      return std::string{"invalid type for `host_name`, expected a string or null"};
    }
    pairing.host_name = name->get<std::string>();
  }
  if (const auto endpoints = value.find("endpoints"); endpoints != value.end()) {
    if (!endpoints->is_array()) {
      return std::string{"invalid type for `endpoints`, expected a sequence"};
    }
    for (const auto& entry : *endpoints) {
      if (!entry.is_object()) {
        return std::string{"invalid type for an endpoint, expected an object"};
      }
      Endpoint endpoint;
      for (const char* key : {"kind", "address", "https_port", "http_port"}) {
        if (!entry.contains(key)) {
          return "missing field `" + std::string{key} + "` in an endpoint";
        }
      }
      if (!entry["kind"].is_string() || !entry["address"].is_string()) {
        return std::string{"invalid type in an endpoint, expected a string"};
      }
      for (const char* key : {"https_port", "http_port"}) {
        const auto& port = entry[key];
        if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) {
          return "invalid value for `" + std::string{key} + "`, expected a port number";
        }
      }
      endpoint.kind = entry["kind"].get<std::string>();
      endpoint.address = entry["address"].get<std::string>();
      endpoint.https_port = static_cast<std::uint16_t>(entry["https_port"].get<std::uint64_t>());
      endpoint.http_port = static_cast<std::uint16_t>(entry["http_port"].get<std::uint64_t>());
      pairing.endpoints.push_back(std::move(endpoint));
    }
  }
  return pairing;
}

bool can_switch_inputs(const std::optional<Capabilities>& capabilities) {
  if (!capabilities) {
    return false;
  }
  if (holds(capabilities->caps, "self_inputs")) {
    bool all = true;
    for (const char* input : {"gamepad", "keyboard_mouse"}) {
      for (const char* state : {"on", "off"}) {
        all = all && holds(capabilities->stdin_commands,
                           std::string{"inputs "} + input + " " + state);
      }
    }
    if (all) {
      return true;
    }
  }
  return holds(capabilities->tools, "my_controls");
}

bool codec_offered(const std::optional<std::map<std::string, DecoderCaps>>& decoders,
                   const HostEncoderCaps& host, std::size_t index) {
  if (index != 0) {
    if (const auto decoder = decoder_of(decoders, index); decoder && !decoder->yuv420) {
      return false;
    }
  }
  return host_allows(host.codecs, index);
}

nlohmann::json advanced_options(const HostEncoderCaps& host,
                                const std::optional<Capabilities>& capabilities) {
  const auto& decoders = capabilities ? capabilities->decoders : std::nullopt;
  std::vector<std::string_view> codecs{"auto"};
  bool any444 = false;
  bool any_hdr = false;
  for (std::size_t i = 0; i < codec_words.size(); ++i) {
    if (!codec_offered(decoders, host, i)) {
      continue;
    }
    codecs.push_back(codec_words[i]);
    const auto decoder = decoder_of(decoders, i);
    any444 = any444 || ((!decoder || decoder->yuv444) && host_allows(host.yuv444, i));
    any_hdr = any_hdr || ((!decoder || decoder->hdr) && host_allows(host.bit10, i));
  }
  std::vector<std::string_view> colours{"auto", "420"};
  if (any444) {
    colours.push_back("444");
  }
  const bool display_allows =
      !capabilities || !capabilities->display || capabilities->display->hdr;
  std::vector<std::string_view> hdr{"auto"};
  if (any_hdr && display_allows && host.hdr.value_or(true)) {
    hdr.push_back("off");
  }
  return {{"codecs", words_json(codecs)}, {"colours", words_json(colours)}, {"hdr", words_json(hdr)}};
}

nlohmann::json screen_options(const std::optional<Capabilities>& capabilities) {
  if (!capabilities || !capabilities->display || capabilities->display->width == 0 ||
      capabilities->display->height == 0) {
    return nullptr;
  }
  const auto& display = *capabilities->display;
  return {{"width", display.width}, {"height", display.height}, {"refresh_hz", display.refresh_hz}};
}

} // namespace player
