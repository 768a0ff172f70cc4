#include "kp_window/app.h"

#include "kp_window/input_session.h"
#include "kp_window/tools_hooks.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <AppKit/NSWorkspace.h>
#include <QuartzCore/QuartzCore.h>

#include "kp_coach/text.h"
#include "kp_tools/coach_layer_mac.h"
#include "kp_tools/raster_surface.h"
#include "kp_tools/tools_layer_mac.h"

namespace kestrove_player::window {

namespace shell = macsim::shell;

App::App(WindowSpec setup, std::shared_ptr<VideoSurface> surface, std::optional<session::Sender> session_sender,
         std::optional<tools_view::ToolsSetup> tools_setup, coach::ViewClock coach_clock)
    : setup_(std::move(setup)), surface_(std::move(surface)), session_sender_(std::move(session_sender)),
      tools_setup_(std::move(tools_setup)), coach_clock_(std::move(coach_clock)) {}

void App::session(session::Input input) {
  if (session_sender_) session_sender_->send(std::move(input));
}

void App::resumed(shell::ActiveLoop& loop) {
  if (window_ || tried_) return;
  tried_ = true;
  shell::WindowAttributes attributes;
  attributes.title = setup_.title;
  attributes.borderless_fullscreen = setup_.full_screen;
  if (!setup_.full_screen) attributes.inner_size = setup_.size;
  attributes.min_inner_size = min_inner_size;
  auto created = loop.create_window(attributes);
  if (auto* error = std::get_if<std::string>(&created)) {
    std::fprintf(stderr, "kestrove-player: cannot create the window: %s\n", error->c_str());
    std::fflush(stderr);
    if (surface_) surface_->mark_failed();
    exit_code_ = 1;
    // With a session running, its connector reports the missing window as the run's last
    // line and exit code; ending here would race that line with a different code.
    if (!session_sender_) loop.exit();
    return;
  }
  window_ = std::move(std::get<std::unique_ptr<shell::Window>>(created));
  const double scale = window_->scale_factor();
  const auto [w, h] = window_->inner_size();
  layer_ = make_video_layer(window_->native_handle(), scale, w, h);
  host_layer_ = make_host_layer(layer_, w / scale, h / scale);
  if (surface_) {
    const shell::DisplayInfo display = window_->current_display();
    Screen screen;
    screen.refresh_hz = display.refresh_millihertz / 1000.0;
    screen.inner_width = w;
    screen.inner_height = h;
    // The display queries answer in pixels already.
    screen.display_width = display.pixel_width;
    screen.display_height = display.pixel_height;
    surface_->with_state([&](VideoSurface::State& s) {
      s.screen = screen;
      s.layer = layer_;
    });
  }
}

namespace {

std::uint64_t uptime_ms() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

constexpr std::uint32_t f4_usage = 61;
constexpr std::uint32_t alt_bit = 0x100;

} // namespace

App::~App() = default;

bool App::tools_take(const shell::WindowEvent& event) {
  namespace we = shell::window_event;
  if (!tools_view_ || !window_) return false;
  auto& ui = tools_view_->ui();
  const std::uint64_t now = uptime_ms();
  const auto& coach = tools_view_->coach();
  const bool coach_tool = coach && coach->client && coach->client->tool() != 0;
  const bool captured = stream_captured();
  bool taken = false;
  if (const auto* m = std::get_if<we::CursorMoved>(&event)) {
    const double scale = window_->scale_factor();
    pointer_x_ = m->x / scale;
    pointer_y_ = m->y / scale;
    if (!captured || card_takes_pointer(pointer_x_, pointer_y_)) taken = ui.pointer_move(now, pointer_x_, pointer_y_);
    taken = taken || pressed_inside_;
    tools_update();
  } else if (std::holds_alternative<we::CursorLeft>(event)) {
    ui.pointer_in = false;
    ui.hover = {};
    tools_update();
  } else if (std::holds_alternative<we::MouseWheel>(event)) {
    taken = ui.open && !coach_tool;
    tools_update();
  } else if (const auto* b = std::get_if<we::MouseButton>(&event)) {
    if (b->button == 1 && (!captured || pressed_inside_ || card_takes_pointer(pointer_x_, pointer_y_))) {
      if (b->pressed) {
        if (ui.pointer_down(now, pointer_x_, pointer_y_)) {
          pressed_inside_ = true;
          taken = true;
        } else if (ui.open && !coach_tool) {
          close_on_release_ = true;
          taken = true;
        }
      } else if (pressed_inside_) {
        pressed_inside_ = false;
        ui.pointer_up(now, pointer_x_, pointer_y_);
        taken = true;
      } else if (close_on_release_) {
        close_on_release_ = false;
        if (ui.open) ui.set_open(false, now);
        taken = true;
      }
    } else {
      taken = ui.open && !coach_tool;
    }
    tools_update();
  } else if (const auto* k = std::get_if<we::KeyboardInput>(&event)) {
    if (ui.open || ui.keys_open) {
      taken = true;
      if (k->pressed) {
        if ((modifiers_ & chord_modifiers) != chord_modifiers) {
          if (auto key = tools_key(*k)) ui.key(*key, now);
        } else if (!k->repeat) {
          if (auto code = tool_chord(k->scancode)) ui.tool_key(*code, now);
        }
      }
      tools_update();
    }
  }
  return taken;
}

void App::window_event(shell::ActiveLoop& loop, std::uint32_t, const shell::WindowEvent& event) {
  namespace we = shell::window_event;
  const bool taken = tools_take(event);
  if (!taken && input_ && window_) input_->window_event(*window_, event);

  if (const auto* k = std::get_if<we::KeyboardInput>(&event)) {
    if (k->pressed && k->scancode == f4_usage && (modifiers_ & alt_bit)) alt_f4_at_ = shell::Clock::now();
  } else if (const auto* m = std::get_if<we::ModifiersChanged>(&event)) {
    modifiers_ = m->modifiers;
  } else if (const auto* r = std::get_if<we::Resized>(&event)) {
    if (layer_) layer_->setDrawableSize({static_cast<double>(r->width), static_cast<double>(r->height)});
    fit_host_layer();
    if (surface_) surface_->changed({SurfaceChange::resized, r->width, r->height});
    refresh_overlays();
  } else if (const auto* s = std::get_if<we::ScaleFactorChanged>(&event)) {
    if (window_ && layer_) {
      layer_->setContentsScale(s->scale_factor);
      const auto [w, h] = window_->inner_size();
      layer_->setDrawableSize({static_cast<double>(w), static_cast<double>(h)});
    }
    fit_host_layer();
    if (surface_) surface_->changed({SurfaceChange::moved});
    refresh_overlays();
  } else if (std::holds_alternative<we::Moved>(event)) {
    if (surface_) surface_->changed({SurfaceChange::moved});
  } else if (std::holds_alternative<we::Focused>(event)) {
    tools_update();
  } else if (std::holds_alternative<we::CloseRequested>(event)) {
    if (!session_sender_) {
      loop.exit();
      return;
    }
    // Alt+F4 typed into a stream that has the system keys goes to the host, not to the window.
    const bool grabbed = input_ && input_->handler().keyboard_grab_active();
    const bool just_typed = alt_f4_at_ && shell::Clock::now() - *alt_f4_at_ < std::chrono::milliseconds(250);
    if (!(grabbed && just_typed)) session(session::input::WindowClosed{});
  }
}

void App::device_event(shell::ActiveLoop&, const shell::RawMouseMotion& motion) {
  if ((tools_view_ && tools_view_->ui().open) || !input_ || !window_) return;
  input_->device_motion(*window_, motion.dx, motion.dy);
}

void App::user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) {
  auto* ui = dynamic_cast<UiPayload*>(payload.get());
  if (!ui) return;
  if (const auto* e = std::get_if<ui_event::Exit>(&ui->event)) {
    if (tools_view_) {
      tools_view_->clear_surface();
      tools_view_.reset();
    }
    close_coach();
    stop_input();
    exit_code_ = e->code;
    loop.exit();
  } else if (const auto* st = std::get_if<ui_event::Stream>(&ui->event)) {
    stream(*st);
  } else if (const auto* s = std::get_if<ui_event::StopInput>(&ui->event)) {
    stop_input();
    close_coach();
    s->ack->send();
  } else if (const auto* feedback = std::get_if<ui_event::GamepadFeedback>(&ui->event)) {
    if (input_) input_->host_request(feedback->request);
  } else if (std::holds_alternative<ui_event::HostCursor>(ui->event)) {
    if (input_ && window_) input_->update_host_cursor(*window_, std::get<ui_event::HostCursor>(ui->event).value != 0);
  } else if (std::holds_alternative<ui_event::Coach>(ui->event)) {
    if (coach_view_) refresh_overlays();
    else tools_update();
  } else if (std::holds_alternative<ui_event::Tools>(ui->event)) {
    tools_update();
  } else if (const auto* status = std::get_if<ui_event::Status>(&ui->event)) {
    if (tools_view_) tools_view_->status_event(status->value);
    tools_update();
  }
  // A wake only makes the loop run its idle step, which pumps the input session.
}

void App::close_coach() {
  if (coach_view_) coach::CoachView::close(std::move(coach_view_));
}

void App::fit_host_layer() {
  if (!host_layer_ || !window_) return;
  const double scale = window_->scale_factor() > 0 ? window_->scale_factor() : 1.0;
  const auto [w, h] = window_->inner_size();
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  host_layer_->setFrame({{0, 0}, {w / scale, h / scale}});
  CATransaction::commit();
}

void App::refresh_overlays() {
  if (coach_view_ && window_) {
    const auto [w, h] = window_->inner_size();
    coach_view_->update(w, h, window_->scale_factor());
    if (input_) input_->sync_coach_mouse(*window_);
  }
  tools_update();
}

void App::stop_input() {
  if (!input_) return;
  if (window_) input::InputSession::stop(std::move(input_), *window_);
  input_.reset();
}

void App::stream(const ui_event::Stream& stream) {
  if (stream.tools && stream.coach && host_layer_) {
    auto surface = std::make_unique<tools_layer_mac::ToolsLayer>(host_layer_);
    if (tools_view_) {
      tools_view_->attach(stream.tools, stream.coach, std::move(surface));
    } else {
      tools_view::ToolsSetup setup;
      if (tools_setup_) {
        setup = std::move(*tools_setup_);
        tools_setup_.reset();
      } else {
        setup.mic = {kp_coach::tools::MicFact::Off, "Mic isn\xE2\x80\x99t in this Player on this computer yet"};
      }
      tools_view_.emplace(stream.tools, stream.coach, std::move(surface), std::move(setup));
    }
    // Updated below, once the new input session carries its commands.
  }
  if (!window_) return;
  stop_input();
  std::function<void()> wake;
  if (surface_) wake = [surface = surface_] { surface->post(ui_event::Wake{}); };
  input_ = input::InputSession::start(*window_, stream, window_->display_count(), std::move(wake));
  if (tools_view_ && tools_view_->ui().open) input_->open_tools(*window_);
  close_coach();
  if (stream.coach) {
    std::unique_ptr<coach::CoachSurface> surface;
    if (host_layer_) {
      if (std::getenv("KESTROVE_PLAYER_DEBUG")) {
        std::fprintf(stderr, "coach: layer above the Metal layer, backing geometryFlipped=%s\n",
                     host_layer_->isGeometryFlipped() ? "true" : "false");
        std::fflush(stderr);
      }
      surface = std::make_unique<coach_layer_mac::LayerSurface>(host_layer_);
    } else {
      surface = std::make_unique<coach::RasterSurface>(stream.coach, kp_coach::text::FontText::platform());
    }
    const bool reduce_motion = NSWorkspace::sharedWorkspace().accessibilityDisplayShouldReduceMotion();
    coach_view_ =
        std::make_unique<coach::CoachView>(session_sender_, stream.coach, std::move(surface), reduce_motion, coach_clock_);
    refresh_overlays();
  }
  tools_update();
}

void App::tool_code(std::uint8_t code) {
  if (!tools_view_) return;
  tools_view_->ui().tool_key(code, uptime_ms());
  tools_update();
}

void App::carry_out(const kp_input::handler::Action& action) {
  using Tag = kp_input::handler::Action::Tag;
  switch (action.tag) {
  case Tag::Quit:
    if (tools_view_) tool_code(kp_coach::tools::tool_code::leave);
    else session(session::input::UserQuit{false});
    break;
  case Tag::QuitAndExit: session(session::input::UserQuit{true}); break;
  case Tag::ToggleFullScreen: toggle_fullscreen(); break;
  case Tag::ToggleStats:
    if (tools_view_) tool_code(kp_coach::tools::tool_code::stats);
    else tools_update();
    break;
  case Tag::ToggleViewMode: session(session::input::Command{control::cmd::ViewToggle{}}); break;
  case Tag::Tool:
    if (tools_view_) tool_code(action.payload);
    else if (action.payload == kp_coach::tools::tool_code::leave) session(session::input::UserQuit{false});
    else tools_update();
    break;
  case Tag::ToolsNav:
    if (tools_view_ && action.payload <= std::uint8_t(kp_coach::tools::Pad::Back))
      tools_view_->ui().nav(kp_coach::tools::Pad(action.payload), uptime_ms());
    tools_update();
    break;
  default: break;
  }
}

void App::about_to_wait(shell::ActiveLoop& loop) {
  if (coach_view_ && window_) {
    if (const auto due = coach_view_->next_wake(); due && *due <= shell::Clock::now()) refresh_overlays();
  }
  if (tools_view_) {
    if (const auto due = tools_view_->wake(); due && *due <= shell::Clock::now()) tools_update();
  }
  std::optional<shell::Clock::time_point> next;
  if (input_ && window_) {
    auto pumped = input_->pump(*window_);
    next = pumped.next;
    for (const auto& action : pumped.actions) carry_out(action);
  }
  if (coach_view_) {
    if (const auto due = coach_view_->next_wake(); due && (!next || *due < *next)) next = due;
  }
  if (tools_view_) {
    if (const auto due = tools_view_->wake(); due && (!next || *due < *next)) next = due;
  }
  loop.set_wait_until(next);
}

void App::toggle_fullscreen() {
  if (!window_) return;
  window_->set_borderless_fullscreen(!window_->is_fullscreen());
  if (input_) input_->fullscreen_changed(*window_);
}

} // namespace kestrove_player::window
