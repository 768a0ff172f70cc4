#include "shell/prefs.h"

#include "core/files.h"
#include "core/json_value.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace shell {
namespace {

namespace json_value = core::json;

// Reads the members of one object of the record; the first problem is kept.
class fields_t {
public:
  fields_t(const json_value::Object& object, std::string& error)
      : m_object(object), m_error(error) {}

  const json_value::Value* find(std::string_view name) {
    bool duplicate = false;
    const auto* value = json_value::find_once(m_object, name, duplicate);
    if (duplicate) {
      fail("duplicate field `" + std::string{name} + "`");
      return nullptr;
    }
    return value;
  }
  void boolean(std::string_view name, bool& out) {
    if (const auto* value = find(name)) {
      if (const auto* b = value->boolean()) {
        out = *b;
      } else {
        wrong(name);
      }
    }
  }
  void text(std::string_view name, std::string& out) {
    if (const auto* value = find(name)) {
      if (const auto* s = value->string()) {
        out = *s;
      } else {
        wrong(name);
      }
    }
  }
  void u32(std::string_view name, std::uint32_t& out) {
    if (const auto* value = find(name)) {
      if (auto n = value->unsigned_number(UINT32_MAX)) {
        out = static_cast<std::uint32_t>(*n);
      } else {
        wrong(name);
      }
    }
  }
  void optional_text(std::string_view name, std::optional<std::string>& out) {
    if (const auto* value = find(name); value != nullptr && !value->is_null()) {
      if (const auto* s = value->string()) {
        out = *s;
      } else {
        wrong(name);
      }
    }
  }
  void optional_u32(std::string_view name, std::optional<std::uint32_t>& out) {
    if (const auto* value = find(name); value != nullptr && !value->is_null()) {
      if (auto n = value->unsigned_number(UINT32_MAX)) {
        out = static_cast<std::uint32_t>(*n);
      } else {
        wrong(name);
      }
    }
  }
  void optional_bool(std::string_view name, std::optional<bool>& out) {
    if (const auto* value = find(name); value != nullptr && !value->is_null()) {
      if (const auto* b = value->boolean()) {
        out = *b;
      } else {
        wrong(name);
      }
    }
  }
  // An object member: `read` gets its members; none when absent.
  template <class F> void object(std::string_view name, F&& read) {
    if (const auto* value = find(name)) {
      if (const auto* members = value->object()) {
        read(*members);
      } else {
        wrong(name);
      }
    }
  }
  void fail(std::string why) {
    if (m_error.empty()) {
      m_error = std::move(why);
    }
  }

private:
  void wrong(std::string_view name) { fail("invalid type for `" + std::string{name} + "`"); }

  const json_value::Object& m_object;
  std::string& m_error;
};

void read_picture(const json_value::Object& object, Picture& picture, std::string& error) {
  fields_t f{object, error};
  f.text("resolution", picture.resolution);
  f.text("rate", picture.rate);
  f.text("goal", picture.goal);
  f.u32("bitrate_kbps", picture.bitrate_kbps);
  f.text("codec", picture.codec);
  f.text("colour", picture.colour);
  f.text("hdr", picture.hdr);
}

void read_player(const json_value::Object& object, PlayerPrefs& player, std::string& error) {
  fields_t f{object, error};
  f.boolean("enabled", player.enabled);
  f.text("choice", player.choice);
  f.boolean("fullscreen", player.fullscreen);
  f.text("resolution", player.resolution);
  f.text("rate", player.rate);
  f.text("goal", player.goal);
  f.u32("bitrate_kbps", player.bitrate_kbps);
  f.text("codec", player.codec);
  f.text("colour", player.colour);
  f.text("hdr", player.hdr);
  f.object("pictures", [&](const json_value::Object& pictures) {
    // A map: a key named twice keeps its last picture.
    for (const auto& [key, value] : pictures) {
      const auto* members = value.object();
      if (members == nullptr) {
        f.fail("invalid type for a picture");
        return;
      }
      Picture picture;
      read_picture(*members, picture, error);
      player.pictures[key] = picture;
    }
  });
  f.text("view", player.view);
  f.boolean("stats", player.stats);
  f.boolean("mic", player.mic);
  // Older builds wrote other words here; only a JSON true turns it on.
  if (const auto* warp = f.find("warp")) {
    player.warp = warp->boolean() != nullptr && *warp->boolean();
  }
  f.optional_text("quality", player.quality);
  f.optional_u32("fps", player.fps);
  f.boolean("data_saver", player.data_saver);
  f.optional_bool("goal_chosen", player.goal_chosen);
}

bool one_of(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (value == word) {
      return true;
    }
  }
  return false;
}

void read_indicator(const json_value::Object& object, IndicatorPrefs& indicator,
                    std::string& error) {
  fields_t f{object, error};
  if (const auto* place = f.find("place"); place != nullptr && !place->is_null()) {
    const auto* members = place->object();
    if (members == nullptr) {
      f.fail("invalid type for `place`");
    } else {
      fields_t p{*members, error};
      Place read;
      p.optional_text("monitor", read.monitor);
      const auto* edge = p.find("edge");
      const auto* along = p.find("along");
      if (edge == nullptr || along == nullptr) {
        p.fail("missing field of `place`");
      } else if (edge->string() == nullptr ||
                 !one_of(*edge->string(), {"top", "bottom", "left", "right"})) {
        p.fail("invalid value for `edge`");
      } else if (auto n = along->unsigned_number(65535); !n) {
        p.fail("invalid value for `along`");
      } else {
        read.edge = *edge->string();
        read.along = static_cast<std::uint16_t>(*n);
        indicator.place = read;
      }
    }
  }
  f.boolean("show_viewers", indicator.show_viewers);
  std::optional<std::string> mode;
  f.optional_text("mode", mode);
  if (mode && !one_of(*mode, {"always", "watching", "off"})) {
    f.fail("invalid value for `mode`");
  }
  indicator.mode = mode;
}

std::string boolean(bool value) {
  return value ? "true" : "false";
}

// Writes the members of one object at `depth` (two spaces a level).
class object_writer_t {
public:
  object_writer_t(std::string& out, int depth) : m_out(out), m_depth(depth) { m_out += "{"; }
  void member(std::string_view name, const std::string& value_text) {
    m_out += m_first ? "\n" : ",\n";
    m_first = false;
    m_out.append(static_cast<std::size_t>(m_depth + 1) * 2, ' ');
    m_out += json_value::quote(name) + ": " + value_text;
  }
  void close() {
    if (!m_first) {
      m_out += "\n";
      m_out.append(static_cast<std::size_t>(m_depth) * 2, ' ');
    }
    m_out += "}";
  }
  int depth() const { return m_depth; }

private:
  std::string& m_out;
  int m_depth;
  bool m_first = true;
};

std::string picture_text(const Picture& picture, int depth) {
  std::string out;
  object_writer_t w{out, depth};
  w.member("resolution", json_value::quote(picture.resolution));
  w.member("rate", json_value::quote(picture.rate));
  w.member("goal", json_value::quote(picture.goal));
  w.member("bitrate_kbps", std::to_string(picture.bitrate_kbps));
  w.member("codec", json_value::quote(picture.codec));
  w.member("colour", json_value::quote(picture.colour));
  w.member("hdr", json_value::quote(picture.hdr));
  w.close();
  return out;
}

std::string player_text(const PlayerPrefs& player, int depth) {
  std::string out;
  object_writer_t w{out, depth};
  w.member("enabled", boolean(player.enabled));
  w.member("choice", json_value::quote(player.choice));
  w.member("fullscreen", boolean(player.fullscreen));
  w.member("resolution", json_value::quote(player.resolution));
  w.member("rate", json_value::quote(player.rate));
  w.member("goal", json_value::quote(player.goal));
  w.member("bitrate_kbps", std::to_string(player.bitrate_kbps));
  w.member("codec", json_value::quote(player.codec));
  w.member("colour", json_value::quote(player.colour));
  w.member("hdr", json_value::quote(player.hdr));
  std::string pictures;
  object_writer_t p{pictures, depth + 1};
  for (const auto& [key, picture] : player.pictures) {
    p.member(key, picture_text(picture, depth + 2));
  }
  p.close();
  w.member("pictures", pictures);
  w.member("view", json_value::quote(player.view));
  w.member("stats", boolean(player.stats));
  w.member("mic", boolean(player.mic));
  w.member("warp", boolean(player.warp));
  w.close();
  return out;
}

std::string indicator_text(const IndicatorPrefs& indicator, int depth) {
  std::string out;
  object_writer_t w{out, depth};
  w.member("mode", indicator.mode ? json_value::quote(*indicator.mode) : "null");
  w.member("show_viewers", boolean(indicator.show_viewers));
  if (indicator.place) {
    std::string place;
    object_writer_t p{place, depth + 1};
    p.member("monitor",
             indicator.place->monitor ? json_value::quote(*indicator.place->monitor) : "null");
    p.member("edge", json_value::quote(indicator.place->edge));
    p.member("along", std::to_string(indicator.place->along));
    p.close();
    w.member("place", place);
  } else {
    w.member("place", "null");
  }
  w.close();
  return out;
}

} // namespace

std::variant<StoredPrefs, std::string> parse_prefs(std::string_view text) {
  std::string error;
  const auto value = json_value::parse(text, &error);
  if (!value) {
    return error;
  }
  const auto* object = value->object();
  if (object == nullptr) {
    return std::string{"not a JSON object"};
  }
  StoredPrefs prefs;
  fields_t f{*object, error};
  f.text("theme", prefs.theme);
  f.object("player",
           [&](const json_value::Object& player) { read_player(player, prefs.player, error); });
  f.object("indicator", [&](const json_value::Object& indicator) {
    read_indicator(indicator, prefs.indicator, error);
  });
  f.boolean("sounds", prefs.sounds);
  f.boolean("fullscreen_join", prefs.fullscreen_join);
  f.boolean("show_playing", prefs.show_playing);
  f.object("guest_defaults", [&](const json_value::Object& guests) {
    fields_t g{guests, error};
    g.boolean("gamepad", prefs.guest_defaults.gamepad);
    g.boolean("keyboard", prefs.guest_defaults.keyboard);
    g.boolean("mouse", prefs.guest_defaults.mouse);
  });
  f.object("mac_host", [&](const json_value::Object& mac) {
    fields_t m{mac, error};
    m.boolean("enabled", prefs.mac_host.enabled);
  });
  f.boolean("one_controller", prefs.one_controller);
  f.boolean("guest_defaults_migrated", prefs.guest_defaults_migrated);
  f.boolean("view_auto_migrated", prefs.view_auto_migrated);
  if (!error.empty()) {
    return error;
  }
  return prefs;
}

std::string prefs_text(const StoredPrefs& prefs) {
  std::string out;
  object_writer_t w{out, 0};
  w.member("theme", json_value::quote(prefs.theme));
  w.member("sounds", boolean(prefs.sounds));
  w.member("fullscreen_join", boolean(prefs.fullscreen_join));
  w.member("show_playing", boolean(prefs.show_playing));
  w.member("player", player_text(prefs.player, 1));
  std::string guests;
  object_writer_t g{guests, 1};
  g.member("gamepad", boolean(prefs.guest_defaults.gamepad));
  g.member("keyboard", boolean(prefs.guest_defaults.keyboard));
  g.member("mouse", boolean(prefs.guest_defaults.mouse));
  g.close();
  w.member("guest_defaults", guests);
  std::string mac;
  object_writer_t m{mac, 1};
  m.member("enabled", boolean(prefs.mac_host.enabled));
  m.close();
  w.member("mac_host", mac);
  w.member("one_controller", boolean(prefs.one_controller));
  w.member("guest_defaults_migrated", boolean(prefs.guest_defaults_migrated));
  w.member("view_auto_migrated", boolean(prefs.view_auto_migrated));
  w.member("indicator", indicator_text(prefs.indicator, 1));
  w.close();
  return out;
}

std::string write_prefs(const std::filesystem::path& path, const StoredPrefs& prefs) {
  // Through a temporary file and a rename: a crash never leaves half a file.
  if (const auto error = core::replace_file(path, prefs_text(prefs))) {
    return error.message();
  }
  return {};
}

bool migrate_stored_prefs(StoredPrefs& prefs) {
  bool save = false;
  if (!prefs.guest_defaults_migrated) {
    auto& g = prefs.guest_defaults;
    if (g.gamepad && !g.keyboard && !g.mouse) {
      g.gamepad = false;
    }
    prefs.guest_defaults_migrated = true;
    save = true;
  }
  if (!prefs.view_auto_migrated) {
    if (prefs.player.view == "fit") {
      prefs.player.view = "auto";
    }
    prefs.view_auto_migrated = true;
    save = true;
  }
  if (prefs.player.migrate()) {
    save = true;
  }
  return save;
}

LoadedPrefs load_prefs(const std::filesystem::path& path) {
  LoadedPrefs loaded;
  const auto text = core::read_file(path);
  if (!text) {
    return loaded;
  }
  loaded.present = true;
  auto parsed = parse_prefs(*text);
  if (auto* prefs = std::get_if<StoredPrefs>(&parsed)) {
    loaded.prefs = std::move(*prefs);
  } else {
    loaded.unusable = std::get<std::string>(parsed);
  }
  return loaded;
}

} // namespace shell
