#include "player/status_text.h"

#include "json_member.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace player {

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json none = nullptr;
  if (!object.is_object()) {
    return none;
  }
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

namespace {

using nlohmann::json;

constexpr std::uint64_t source_choice = 4294967295; // the players' word for "the host's own"
constexpr std::size_t max_marks_people = 16;

json copied(const json& object, std::string_view key) {
  return member(object, key);
}

json text_or_null(const json& value) {
  return value.is_string() ? value : json(nullptr);
}

bool is_true(const json& value) {
  return value.is_boolean() && value.get<bool>();
}

bool is_text(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A number rounded to a whole one, kept inside 64 bits.
std::int64_t whole(double value) {
  constexpr double bound = 9.0e18;
  return static_cast<std::int64_t>(std::round(std::clamp(value, -bound, bound)));
}

std::optional<std::uint64_t> unsigned_of(const json& value) {
  if (!value.is_number_unsigned()) {
    return std::nullopt;
  }
  return value.get<std::uint64_t>();
}

// Decimal digits of at least one character, fitting 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// "7.5" or "23": one decimal below 10, written without the locale's separator.
std::string mbps_text(double mbps) {
  if (mbps >= 10) {
    return std::to_string(whole(mbps));
  }
  const auto tenths = whole(mbps * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::optional<std::string> codec_label(const std::optional<std::string>& codec) {
  if (!codec) {
    return std::nullopt;
  }
  std::string upper = *codec;
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (upper == "H264") {
    return "H.264";
  }
  if (upper == "HEVC" || upper == "AV1") {
    return upper;
  }
  return std::nullopt;
}

std::optional<std::string> limit_label(const json& stats) {
  const auto& limit = member(stats, "limit");
  if (is_text(limit, "screen")) {
    const auto& detail = member(stats, "limit_detail");
    if (detail.is_string() && !detail.get_ref<const std::string&>().empty()) {
      return "this screen (" + detail.get<std::string>() + ")";
    }
    return "this screen";
  }
  if (is_text(limit, "host") || is_text(limit, "encoder")) {
    return "host";
  }
  return std::nullopt;
}

json two_inputs(const json& gamepad, const json& keyboard_mouse) {
  return json{{"gamepad", is_true(gamepad)}, {"keyboard_mouse", is_true(keyboard_mouse)}};
}

json granted_or_null(json inputs) {
  const auto& granted = inputs["granted"];
  if (!granted["gamepad"].get<bool>() && !granted["keyboard_mouse"].get<bool>()) {
    return nullptr;
  }
  return inputs;
}

} // namespace

json stats_json(const json& line) {
  const auto& budget = member(line, "budget");
  const auto& fps_rendered = member(line, "fps_rendered");
  const auto& target = member(budget, "target");

  json stats = json::object();
  stats["width"] = copied(line, "width");
  stats["height"] = copied(line, "height");
  stats["fps"] = fps_rendered.is_number() ? json(whole(fps_rendered.get<double>())) : json(nullptr);
  stats["mbps"] = copied(line, "bitrate_mbps");
  stats["rtt_ms"] = copied(line, "rtt_ms");
  if (member(target, "height").is_number_unsigned()) {
    stats["target"] = json{{"height", copied(target, "height")},
                           {"fps", copied(target, "fps")},
                           {"kbps", copied(target, "bitrate_kbps")}};
  } else {
    stats["target"] = nullptr;
  }
  for (const auto* key : {"limit", "limit_detail", "goal", "goal_source"}) {
    stats[key] = text_or_null(member(budget, key));
  }
  for (const auto* key : {"requested_fps", "source_fps", "effective_fps"}) {
    if (const auto& value = member(budget, key); value.is_number_unsigned()) {
      stats[key] = value;
    }
  }
  if (const auto& value = member(budget, "fps_limit"); value.is_string()) {
    stats["fps_limit"] = value;
  }
  return stats;
}

std::optional<std::string> now_text(const json& stats, const std::optional<std::string>& codec) {
  const auto width = unsigned_of(member(stats, "width"));
  const auto height = unsigned_of(member(stats, "height"));
  if (!width || !height || *width == 0 || *height == 0) {
    return std::nullopt;
  }
  const std::string separator = " \u00b7 ";
  std::string text = std::to_string(*height) + "p";
  if (const auto& fps = member(stats, "fps"); fps.is_number() && fps.get<double>() > 0) {
    text += std::to_string(whole(fps.get<double>()));
  }
  if (const auto& mbps = member(stats, "mbps"); mbps.is_number() && mbps.get<double>() > 0) {
    text += separator + mbps_text(mbps.get<double>()) + " Mbps";
  }
  if (const auto label = codec_label(codec)) {
    text += separator + *label;
  }
  return text;
}

std::optional<std::string> limited_text(const shell::Picture& choice, std::uint32_t native_height,
                                        std::uint32_t native_fps, const json& stats) {
  const auto label = limit_label(stats);
  if (!label) {
    return std::nullopt;
  }
  const auto height = unsigned_of(member(stats, "height"));
  if (!height || *height == 0) {
    return std::nullopt;
  }
  const auto& fps_member = member(stats, "fps");
  // A negative rate is no reading at all: it never makes a "Limited to" line.
  const std::int64_t fps =
      fps_member.is_number() ? std::max<std::int64_t>(0, whole(fps_member.get<double>())) : 0;
  const auto& target = member(stats, "target");

  const auto chosen_height =
      chosen_value(choice.resolution, native_height, member(target, "height"));
  if (chosen_height && *height < *chosen_height) {
    const auto res = *height < 2160 ? std::to_string(*height) + "p" : std::string{"4K"};
    return "Limited to " + res + " \u00b7 " + *label;
  }
  if (fps != 0) {
    const auto chosen_fps = chosen_value(choice.rate, native_fps, member(target, "fps"));
    if (chosen_fps && static_cast<std::uint64_t>(fps) < *chosen_fps) {
      return "Limited to " + std::to_string(fps) + " fps \u00b7 " + *label;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> chosen_value(std::string_view word, std::uint64_t native,
                                          const json& target) {
  if (word.empty()) {
    return std::nullopt;
  }
  if (word == "native" && native != 0) {
    return native;
  }
  if (word == "auto" || word == "native") {
    return unsigned_of(target);
  }
  if (word.front() == '+') {
    word.remove_prefix(1);
  }
  return digits_value(word);
}

std::optional<json> marks_person(const json& entry) {
  const auto& id = member(entry, "id");
  if (!id.is_number_unsigned()) {
    return std::nullopt;
  }
  const auto& name = member(entry, "name");
  const auto& colour = member(entry, "colour");
  bool colour_ok = colour.is_string() && colour.get_ref<const std::string&>().size() == 7 &&
                   colour.get_ref<const std::string&>().front() == '#';
  if (colour_ok) {
    for (const char c : colour.get_ref<const std::string&>().substr(1)) {
      colour_ok =
          colour_ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
  }
  const auto& kind = member(entry, "kind");
  std::string kind_word = "guest";
  for (const auto* known : {"host", "owner", "friend"}) {
    if (is_text(kind, known)) {
      kind_word = known;
    }
  }
  return json{{"id", id},
              {"name", name.is_string() ? name : json("")},
              {"colour", colour_ok ? colour : json(nullptr)},
              {"kind", kind_word},
              {"you", is_true(member(entry, "you"))}};
}

json marks_json(const json& line) {
  if (!is_true(member(line, "available"))) {
    return nullptr;
  }
  const auto& tool = member(line, "tool");
  json people = json::array();
  if (const auto& entries = member(line, "people"); entries.is_array()) {
    for (const auto& entry : entries) {
      if (people.size() == max_marks_people) {
        break;
      }
      if (auto person = marks_person(entry)) {
        people.push_back(std::move(*person));
      }
    }
  }
  json marks = json::object();
  marks["tool"] = is_text(tool, "draw") || is_text(tool, "point") ? tool : json("off");
  for (const auto* key :
       {"can_point", "can_draw", "session_draws", "asks_draw", "needs_absolute_pointer"}) {
    marks[key] = is_true(member(line, key));
  }
  marks["people"] = std::move(people);
  return marks;
}

json inputs_json(const json& line) {
  const auto& granted = member(line, "granted");
  const auto& off = member(line, "off");
  return granted_or_null(
      json{{"granted", two_inputs(member(granted, "gamepad"), member(granted, "keyboard_mouse"))},
           {"off", two_inputs(member(off, "gamepad"), member(off, "keyboard_mouse"))},
           {"host", is_true(member(line, "host"))}});
}

json input_rights_json(const json& line) {
  // The classic player speaks for a newer host only: its rights always come from the host.
  return granted_or_null(
      json{{"granted", two_inputs(member(line, "controller"), member(line, "mouse_keys"))},
           {"off", two_inputs(member(line, "controller_off"), member(line, "mouse_keys_off"))},
           {"host", true}});
}

Applied applied_picture(const shell::Picture& current, const json& line) {
  if (!is_text(member(line, "event"), "prefs") || !is_true(member(line, "native_quality")) ||
      !is_true(member(line, "applied"))) {
    return NotApplied{};
  }
  std::uint64_t values[3] = {};
  const char* keys[3] = {"max_height", "requested_fps", "requested_bitrate_kbps"};
  for (int i = 0; i < 3; ++i) {
    const auto value = unsigned_of(member(line, keys[i]));
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
      return "Player omitted " + std::string{keys[i]};
    }
    values[i] = *value;
  }
  auto picture = current;
  picture.resolution = choice_word(values[0]);
  picture.rate = choice_word(values[1]);
  picture.bitrate_kbps = static_cast<std::uint32_t>(values[2]);
  if (auto complaint = picture.validate()) {
    return std::move(*complaint);
  }
  return picture;
}

std::string choice_word(std::uint64_t number) {
  if (number == 0) {
    return "auto";
  }
  if (number == source_choice) {
    return "native";
  }
  return std::to_string(number);
}

} // namespace player

namespace session {

std::optional<QualityAnswer> quality_answer(const QualityChange& pending, std::uint64_t generation,
                                            const nlohmann::json& line) {
  using player::is_text;
  using player::member;
  const auto& request_id = member(line, "request_id");
  if (!pending.live || pending.generation != generation || !request_id.is_number_unsigned() ||
      request_id.get<std::uint64_t>() != pending.request_id) {
    return std::nullopt;
  }
  if (is_text(member(line, "event"), "prefs") && player::is_true(member(line, "native_quality"))) {
    const auto applied = player::applied_picture(pending.base, line);
    if (std::holds_alternative<player::NotApplied>(applied)) {
      return std::nullopt;
    }
    if (const auto* error = std::get_if<std::string>(&applied)) {
      return QualityAnswer{*error};
    }
    if (std::get<shell::Picture>(applied) == pending.picture) {
      return QualityAnswer{};
    }
    return QualityAnswer{"The Player acknowledged a different quality request."};
  }
  if (is_text(member(line, "event"), "quality_error")) {
    const auto& message = member(line, "message");
    return QualityAnswer{message.is_string() ? message.get<std::string>()
                                             : std::string{"Quality change failed."}};
  }
  return std::nullopt;
}

} // namespace session
