#include "player/picture.h"

#include "player/capabilities.h"
#include "session/record.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace player {

std::string normalize_goal(std::string_view goal) {
  if (goal == "quality" || goal == "performance") {
    return std::string{goal};
  }
  return "balanced";
}

std::string normalize_view(std::string_view view) {
  if (view == "fit" || view == "fill") {
    return std::string{view};
  }
  return "auto";
}

} // namespace player

namespace session {
namespace {

using nlohmann::json;

constexpr std::string_view ended_text = "The session ended before the quality change completed.";

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

shell::PlayerPrefs general_prefs(const webshell::App& app) {
  const auto shell = app.state<shell::Shell>();
  return shell ? shell->player_prefs() : shell::PlayerPrefs{};
}

// "auto" first, then each step not above `limit` (every step when it is 0), then "native" when
// the host's own value is known.
json steps_up_to(const std::array<std::string_view, 4>& words,
                 const std::array<std::uint32_t, 4>& values, std::uint32_t limit,
                 std::uint32_t native) {
  json list = json::array({"auto"});
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (limit == 0 || values[i] <= limit) {
      list.push_back(words[i]);
    }
  }
  if (native != 0) {
    list.push_back("native");
  }
  return list;
}

// The block with the live readout taken from `current` (the card's picture block) when it
// holds texts there.
void keep_readout(json& block, const json& current) {
  for (const char* key : {"now", "limited"}) {
    if (current.is_object() && current.contains(key) && current[key].is_string()) {
      block[key] = current[key];
    }
  }
}

} // namespace

std::string picture_key(const StartRequest& request) {
  if (request.entry != EntryKind::link) {
    return request.computer_id;
  }
  if (!request.link_host || request.link_host->empty()) {
    return "link-host";
  }
  return "link-" + *request.link_host;
}

shell::PlayerPrefs prefs_for_host(const webshell::App& app, const StartRequest& request) {
  auto prefs = general_prefs(app);
  const auto own = prefs.pictures.find(picture_key(request));
  if (own != prefs.pictures.end()) {
    prefs.use_picture(own->second);
  }
  prefs.pictures.clear();
  return prefs;
}

json picture_json(const Session& session, const webshell::App& app,
                  const std::optional<std::string>& now,
                  const std::optional<std::string>& limited) {
  const auto general = general_prefs(app);
  const bool own = general.pictures.contains(picture_key(session.request));
  const auto prefs = prefs_for_host(app, session.request);
  json block = json::object();
  block["bitrate_kbps"] = prefs.bitrate_kbps;
  block["codec"] = prefs.codec;
  block["colour"] = prefs.colour;
  block["goal"] = player::normalize_goal(prefs.goal);
  block["hdr"] = prefs.hdr;
  block["limited"] = text_or_null(limited);
  block["now"] = text_or_null(now);
  block["options"] = picture_options(session);
  block["own"] = own;
  block["rate"] = prefs.rate;
  block["resolution"] = prefs.resolution;
  return block;
}

json picture_options(const Session& session) {
  const auto limits = session.picture_limits.get();
  const auto host = session.encoder_caps.get();
  const auto caps = session.player_caps.get();
  const auto route = session.route.get();
  const auto advanced = player::advanced_options(host, caps);
  json options = json::object();
  options["codecs"] = advanced.at("codecs");
  options["colours"] = advanced.at("colours");
  options["hdr"] = advanced.at("hdr");
  options["rates"] = steps_up_to({"30", "60", "120", "144"}, {30, 60, 120, 144}, limits.max_fps,
                                 limits.native_fps);
  options["resolutions"] = steps_up_to({"720", "1080", "1440", "2160"}, {720, 1080, 1440, 2160},
                                       limits.max_height, limits.native_height);
  options["route"] = text_or_null(route);
  options["screen"] = player::screen_options(caps);
  options["source"] = {
      {"fps", limits.native_fps}, {"height", limits.native_height}, {"width", limits.native_width}};
  return options;
}

ConnectStatus begin_quality_change(Session& session, const webshell::App& app) {
  // Built before the card's lock: the block reads other locks, and they are never nested.
  auto block = picture_json(session, app, std::nullopt, std::nullopt);
  return session.status.with([&](ConnectStatus& status) {
    status.quality_pending = true;
    status.quality_error = false;
    status.phase = "connecting";
    status.message = "Applying quality…";
    status.stats = nullptr;
    status.picture = std::move(block);
    return status;
  });
}

void finish_quality_change(const webshell::App& app, Session& session, std::uint64_t request_id,
                           std::optional<std::string> error) {
  auto change = session.quality_change.with([&](std::optional<QualityChange>& pending) {
    std::optional<QualityChange> taken;
    if (pending && pending->request_id == request_id) {
      taken = std::move(pending);
      pending.reset();
    }
    return taken;
  });
  if (!change) {
    return; // a late or foreign id
  }
  const auto answer = [&](std::optional<std::string> outcome) {
    if (change->waiter) {
      change->waiter(std::move(outcome));
    }
  };
  const auto sessions = app.state<Sessions>();
  if (session.is_cancelled() || !sessions || !sessions->is_current(session)) {
    answer(std::string{ended_text});
    return;
  }
  if (!error) {
    if (const auto shell = app.state<shell::Shell>()) {
      if (auto failure = shell->set_picture(picture_key(session.request), change->picture);
          !failure.empty()) {
        error = std::move(failure);
      }
    }
  }
  if (!error) {
    session.committed_picture.set(change->picture);
  }
  // Built before the card's lock; the live readout is copied in under it.
  auto block = picture_json(session, app, std::nullopt, std::nullopt);
  const auto copy = session.status.with([&](ConnectStatus& status) {
    status.quality_pending = false;
    status.quality_error = error.has_value();
    if (error) {
      status.phase = "connecting";
      status.message = *error;
      status.stats = nullptr;
      status.marks = nullptr;
      status.inputs = nullptr;
    } else {
      keep_readout(block, status.picture);
    }
    status.picture = std::move(block);
    return status;
  });
  report_if_current(app, session, copy);
  answer(std::move(error));
}

} // namespace session
