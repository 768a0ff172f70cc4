#include "kp_tools/tools_view.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kp_coach/tools_paint.h"

namespace kestrove_player::tools_view {

namespace tools = kp_coach::tools;
using nlohmann::json;

namespace {

// A member of an object, or null.
const json& member(const json& object, const char* name) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(name);
  return it == object.end() ? none : *it;
}

double number(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// A non-negative integer saturated at the u32 range, 0 for anything else.
std::uint32_t count(const json& value) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) return std::uint32_t(std::min<std::uint64_t>(value.get<std::uint64_t>(), top));
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : std::uint32_t(std::min<std::uint64_t>(std::uint64_t(v), top));
  }
  return 0;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

constexpr const char* times = "\xC3\x97"; // ×
constexpr const char* dot = " \xC2\xB7 "; // ·

std::optional<std::string> connection_text(const json& value) {
  if (value == "internet") return "Internet";
  if (value == "lan") return "Local network";
  if (value == "vpn") return "VPN";
  return std::nullopt;
}

} // namespace

std::string stats_line(const json& event, const std::optional<std::string>& connection) {
  std::vector<std::string> parts;
  parts.push_back("Decode " + fixed(number(member(event, "decode_ms")), 1) + " ms");
  const json& network = member(member(member(member(event, "latency"), "stages_ms"), "network"), "avg");
  const double network_ms = network.is_number() ? network.get<double>() : number(member(event, "rtt_ms")) / 2;
  parts.push_back("Network " + fixed(network_ms, 0) + " ms");
  parts.push_back(fixed(number(member(event, "fps_rendered")), 0) + " fps");
  const json& codec = member(event, "codec");
  parts.push_back(codec.is_string() ? codec.get<std::string>() : "?");
  parts.push_back(member(event, "width").dump() + times + member(event, "height").dump());
  if (connection) parts.push_back(*connection + dot + fixed(number(member(event, "rtt_ms")), 0) + " ms");
  if (const double lost = number(member(event, "network_drop_pct")); lost > 0)
    parts.push_back("Lost " + fixed(lost, 1) + "%");
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : dot) + part;
  return out;
}

std::string now_text(const json& event) {
  const std::uint64_t kbps = count(member(member(event, "quality_selection"), "bitrate_kbps"));
  const std::string bandwidth = kbps != 0 ? std::to_string((kbps + 500) / 1000) + " Mbps" : "Auto bandwidth";
  return "Now " + std::to_string(count(member(event, "width"))) + times + std::to_string(count(member(event, "height"))) +
         dot + std::to_string(count(member(event, "fps"))) + " fps" + dot + bandwidth;
}

bool same_look(const tools::Panel& a, const tools::Panel& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.items == b.items;
}

Change compare(const std::vector<tools::Panel>& shown, const std::vector<tools::Panel>& next) {
  if (shown.size() != next.size()) return Change::look;
  Change change = Change::none;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!same_look(shown[i], next[i])) return Change::look;
    if (shown[i].alpha != next[i].alpha) change = Change::opacity;
  }
  return change;
}

namespace {

bool marker_missing(const std::optional<std::filesystem::path>& marker) {
  if (!marker) return false;
  std::error_code error;
  return !std::filesystem::exists(*marker, error) || error;
}

} // namespace

ToolsView::ToolsView(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
                     std::unique_ptr<ToolsSurface> surface, ToolsSetup setup, Clock clock)
    : marker_(std::move(setup.marker)), mic_(setup.mic), tools_(std::move(tools)), coach_(std::move(coach)),
      surface_(std::move(surface)), clock_(std::move(clock)) {
  const std::uint64_t now = now_ms();
  tools::Facts facts;
  if (tools_) {
    facts.host = tools_->host_name();
    if (tools_->volume()) facts.volume = tools_->volume()->load();
  }
  facts.mic = setup.mic;
  if (coach_) facts.fill = coach_->fill.load();
  ui_ = tools::ToolsUi(now, marker_missing(marker_), setup.stats);
  ui_.set_facts(std::move(facts), now);
  ui_.last_input = now;
  font_ = kp_coach::text::FontText::platform();
  if (selftest::armed()) test_.emplace();
}

std::uint64_t ToolsView::now_ms() const {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count());
}

void ToolsView::clear_surface() {
  if (surface_) surface_->show({}, true, 0, 0, nullptr, 1.0);
  shown_.clear();
}

void ToolsView::attach(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
                       std::unique_ptr<ToolsSurface> surface) {
  clear_surface();
  tools_ = std::move(tools);
  coach_ = std::move(coach);
  surface_ = std::move(surface);
  shown_.clear();
}

void ToolsView::status_event(const json& event) {
  const json& name = member(event, "event");
  if (name == "mic") {
    const json& state = member(event, "state");
    if (state == "live") mic_ = {tools::MicFact::Live, {}};
    else if (state == "muted") mic_ = {tools::MicFact::Muted, {}};
    else if (state == "refused") mic_ = {tools::MicFact::Refused, {}};
    else mic_ = {tools::MicFact::Off, "No microphone"};
  } else if (name == "stats") {
    stats_ = stats_line(event, connection_);
  } else if (name == "connected") {
    connection_ = connection_text(member(event, "connection"));
    const json& quality = member(event, "quality_selection");
    height_ = count(member(quality, "height"));
    fps_ = count(member(quality, "fps"));
    kbps_ = count(member(quality, "bitrate_kbps"));
    now_text_ = now_text(event);
    changing_ = false;
    dirty_ = true;
  } else if (name == "quality_error") {
    changing_ = false;
    const json& message = member(event, "message");
    now_text_ = message.is_string() ? message.get<std::string>() : "Quality change failed";
    dirty_ = true;
  }
}

std::vector<tools::Command> ToolsView::update(double x, double y, double width, double height,
                                              std::uint32_t inner_width, std::uint32_t inner_height,
                                              std::uint32_t flags, double scale) {
  const std::uint64_t now = now_ms();
  if (tools_)
    for (const auto& event : tools_->take_clip_events()) ui_.clip_status(event, now);

  tools::Facts facts = ui_.facts;
  facts.coach.reset();
  if (coach_ && coach_->client && coach_->client->enabled()) facts.coach = coach_->client->status();
  if (tools_) {
    facts.host = tools_->host_name();
    facts.clip = tools_->clip_fact();
    const auto rights = tools_->rights();
    facts.rights = {rights.granted, rights.off};
    facts.can_edit = tools_->has_editor();
  }
  facts.mic = mic_;
  if (coach_) facts.fill = coach_->fill.load();
  facts.fullscreen = (flags & 0xFF) != 0;
  facts.dark = (flags & 0xFF00) != 0;
  facts.playing = (flags & 0xFF0000) != 0;
  if (stats_) facts.stats_line = stats_;
  // While the bar's own quality pick is under way its choice stands until the player reports.
  if (!facts.changing || dirty_) {
    facts.now_line = now_text_;
    facts.height = std::int32_t(height_);
    facts.fps = std::int32_t(fps_);
    facts.kbps = std::int32_t(kbps_);
    facts.changing = changing_;
    dirty_ = false;
  }
  ui_.set_facts(std::move(facts), now);

  kp_coach::tools_paint::TextMeasure measure(font_ ? &*font_ : nullptr, scale);
  tools::Frame frame = ui_.frame({x, y, width, height}, now, measure);

  if (const Change change = compare(shown_, frame.panels); change != Change::none) {
    if (surface_)
      surface_->show(frame.panels, change == Change::look, inner_width, inner_height, font_ ? &*font_ : nullptr,
                     scale > 0 ? scale : 1.0);
    shown_ = frame.panels;
  }

  std::uint64_t wake_at = frame.animating ? now + 16 : frame.wake_at;
  if (test_ && test_->step < selftest::stopped) wake_at = wake_at == 0 ? now + 100 : std::min(wake_at, now + 100);
  if (wake_at == 0) wake_.reset();
  else wake_ = std::chrono::steady_clock::time_point(std::chrono::milliseconds(std::max(wake_at, now + 1)));

  if (test_) selftest::advance(*test_, ui_, now);

  auto commands = ui_.take_commands();
  for (const auto& command : commands) {
    if (command.tag != tools::Command::FirstRunSeen || !marker_) continue;
    // A marker that cannot be written only brings the card back in the next run.
    std::ofstream out(*marker_, std::ios::binary | std::ios::trunc);
    out << marker_text;
  }
  return commands;
}

} // namespace kestrove_player::tools_view
