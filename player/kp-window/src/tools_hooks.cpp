// The tools bar's hooks: set-up, keys and chords, and the App's update of the bar and the
// commands it hands back.
#include "kp_window/tools_hooks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "kp_window/app.h"
#include "kp_window/input_session.h"

namespace kestrove_player::window {

namespace shell = macsim::shell;
namespace tools = kp_coach::tools;

namespace {

// Control+Alt+Shift and a physical key (USB HID usage): the tool code.
constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 13> chords = {{
    {23, tools::tool_code::toggle},      // T
    {19, tools::tool_code::point},       // P
    {7, tools::tool_code::draw},         // D
    {42, tools::tool_code::clear},       // Backspace
    {6, tools::tool_code::clip},         // C
    {5, tools::tool_code::rewind},       // B
    {21, tools::tool_code::record},      // R
    {16, tools::tool_code::mic},         // M
    {56, tools::tool_code::keys},        // /
    {22, tools::tool_code::stats},       // S
    {25, tools::tool_code::fit_fill},    // V
    {9, tools::tool_code::full_screen},  // F
    {20, tools::tool_code::leave},       // Q
}};

constexpr std::uint32_t named_bit = 0x40000000;

std::uint64_t now_ms() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

tools_view::ToolsSetup tools_setup(const options::Options& options, const std::optional<std::filesystem::path>& identity_dir) {
  tools_view::ToolsSetup setup;
  if (identity_dir) setup.marker = *identity_dir / tools_marker_name;
  using kp_coach::tools::MicFact;
  if (options.mic) setup.mic = {options.mic_muted ? MicFact::Muted : MicFact::Live, {}};
  else setup.mic = {MicFact::Off, "Mic is off \xC2\xB7 \xE2\x80\x9CSend my microphone\xE2\x80\x9D in Kestrove settings"};
  setup.stats = options.overlay;
  return setup;
}

std::optional<tools::Key> tools_key(const shell::window_event::KeyboardInput& key) {
  using K = tools::Key;
  switch (key.key_code) {
  case '\r': return K::named(K::Enter);
  case '\t': return K::tab(false);
  case ' ': return K::named(K::Space);
  case '\b': return K::named(K::Backspace);
  case 0x1B: return K::named(K::Escape);
  case named_bit | 80: return K::named(K::Left);
  case named_bit | 79: return K::named(K::Right);
  case named_bit | 82: return K::named(K::Up);
  case named_bit | 81: return K::named(K::Down);
  default: break;
  }
  if (key.key_code == 0 || (key.key_code & named_bit) || key.key_code < 0x20 || key.key_code == 0x7F) return std::nullopt;
  return K::character(char32_t(key.key_code));
}

std::optional<std::uint8_t> tool_chord(std::uint32_t scan_code) {
  for (const auto& [usage, code] : chords)
    if (usage == scan_code) return code;
  return std::nullopt;
}

void App::tools_update() {
  if (!tools_view_ || !window_) return;
  for (int pass = 0; pass < 2 && tools_view_ && window_; ++pass) {
    if (const auto& st = tools_view_->tools()) {
      st->set_fullscreen(window_->is_fullscreen());
      apply_rights(*st);
    }
    const auto [w, h] = window_->inner_size();
    const double scale = window_->scale_factor();
    std::uint32_t flags = 0;
    if (window_->is_fullscreen()) flags |= 1;
    flags |= 1u << 8; // the stand-in's desktop gives no theme: dark
    if (stream_captured()) flags |= 1u << 16;
    auto commands = tools_view_->update(0, 0, w / scale, h / scale, w, h, flags, scale);
    if (commands.empty()) return;
    tools_commands(commands);
  }
}

bool App::stream_captured() {
  return (!tools_view_ || !tools_view_->ui().open) && input_ && input_->capture_active();
}

bool App::card_takes_pointer(double x, double y) {
  if (!tools_view_ || (input_ && input_->state().pointer && input_->state().pointer->relative())) return false;
  const auto& ui = tools_view_->ui();
  // Also as the pointer leaves the card, so that its hover ends.
  return ui.on_clip_card(x, y) || ui.hover.tag == kp_coach::tools::Target::Clip;
}

void App::apply_rights(const session_tools::StreamTools& tools) {
  if (!input_ || !window_) return;
  const auto rights = tools.rights();
  const std::uint8_t off = std::uint8_t((~rights.granted | rights.off) & 0x03);
  input_->set_input_off(*window_, off);
}

void App::tools_commands(const std::vector<tools::Command>& commands) {
  const std::uint64_t now = now_ms();
  // The view's own stream: the commands belong to the connection the bar was laid out for.
  std::shared_ptr<session_tools::StreamTools> st;
  std::shared_ptr<coach::CoachStream> coach;
  if (tools_view_) {
    st = tools_view_->tools();
    coach = tools_view_->coach();
  }
  for (const auto& c : commands) {
    if (!window_) return;
    switch (c.tag) {
    case tools::Command::Open:
      if (!input_) break;
      if (c.arg) {
        captured_at_open_ = input_->capture_active();
        input_->open_tools(*window_);
      } else {
        input_->handler().set_tools_own_gamepad(false);
        if (captured_at_open_.value_or(false) && !(input_->inputs_off() & 0x02)) input_->capture_again();
        input_->update_host_cursor(*window_, false);
        captured_at_open_.reset();
      }
      break;
    case tools::Command::SetTool:
      if (coach && coach->client) {
        coach->client->set_tool(c.arg, now);
        coach->wake();
        if (input_) input_->sync_coach_mouse(*window_);
      }
      break;
    case tools::Command::ClearMine:
      if (coach && coach->client) {
        coach->client->clear_mine(now);
        coach->wake();
      }
      break;
    case tools::Command::RequestDraw:
      if (coach && coach->client) {
        coach->client->request_draw(now);
        coach->wake();
      }
      break;
    case tools::Command::RequestClip:
      if (st) st->request_clip(c.words[0]);
      break;
    case tools::Command::CancelClip:
      if (st) st->cancel_clip();
      break;
    case tools::Command::SaveClip:
      if (st) st->save_clip(c.words[0], c.words[1], c.arg != 0);
      break;
    case tools::Command::DiscardClip:
      if (st) st->discard_clip();
      break;
    case tools::Command::EditClip:
      if (st) st->edit_clip();
      break;
    case tools::Command::SetMic:
      if (c.arg) session(session::input::Command{control::cmd::MicUnmute{}});
      else session(session::input::Command{control::cmd::MicMute{}});
      break;
    case tools::Command::SetInputsOff:
      if (st) {
        st->input_self(c.arg);
        apply_rights(*st);
      }
      break;
    case tools::Command::ToggleView: session(session::input::Command{control::cmd::ViewToggle{}}); break;
    case tools::Command::ToggleFullscreen: toggle_fullscreen(); break;
    case tools::Command::SetQuality:
      session(session::input::Command{control::cmd::Quality{std::nullopt, c.words[0], c.words[1], c.words[2]}});
      break;
    case tools::Command::Leave: session(session::input::UserQuit{false}); break;
    case tools::Command::SetVolume:
      if (st && st->volume()) st->volume()->store(std::uint8_t(std::min<std::uint32_t>(c.words[0], 100)));
      break;
    default: break; // the first-run notice and the statistics overlay are the view's own
    }
  }
}

} // namespace kestrove_player::window
