#include "kp_window/app.h"

#include <cmath>
#include <cstdio>

#include <QuartzCore/QuartzCore.h>

namespace kestrove_player::window {

namespace shell = macsim::shell;

App::App(WindowSpec setup, std::shared_ptr<VideoSurface> surface, std::optional<session::Sender> session_sender,
         std::optional<tools_view::ToolsSetup> tools_setup)
    : setup_(std::move(setup)), surface_(std::move(surface)), session_sender_(std::move(session_sender)),
      tools_setup_(std::move(tools_setup)) {}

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

void App::window_event(shell::ActiveLoop& loop, std::uint32_t, const shell::WindowEvent& event) {
  namespace we = shell::window_event;
  if (input_ && window_ && !std::holds_alternative<we::CloseRequested>(event)) input_->window_event(*window_, event);
  if (const auto* m = std::get_if<we::ModifiersChanged>(&event)) {
    modifiers_ = m->modifiers;
  } else if (const auto* r = std::get_if<we::Resized>(&event)) {
    if (layer_) layer_->setDrawableSize({static_cast<double>(r->width), static_cast<double>(r->height)});
    if (surface_) surface_->changed({SurfaceChange::resized, r->width, r->height});
  } else if (const auto* s = std::get_if<we::ScaleFactorChanged>(&event)) {
    if (window_ && layer_) {
      layer_->setContentsScale(s->scale_factor);
      const auto [w, h] = window_->inner_size();
      layer_->setDrawableSize({static_cast<double>(w), static_cast<double>(h)});
    }
    if (surface_) surface_->changed({SurfaceChange::moved});
  } else if (std::holds_alternative<we::Moved>(event)) {
    if (surface_) surface_->changed({SurfaceChange::moved});
  } else if (std::holds_alternative<we::CloseRequested>(event)) {
    if (!session_sender_) loop.exit();
    else session(session::input::WindowClosed{});
  }
}

void App::user_event(shell::ActiveLoop& loop, std::unique_ptr<shell::UserPayload> payload) {
  auto* ui = dynamic_cast<UiPayload*>(payload.get());
  if (!ui) return;
  if (const auto* e = std::get_if<ui_event::Exit>(&ui->event)) {
    stop_input();
    if (tools_view_) {
      if (tools_view_->surface()) tools_view_->surface()->show_nothing();
      tools_view_.reset();
    }
    exit_code_ = e->code;
    loop.exit();
  } else if (const auto* st = std::get_if<ui_event::Stream>(&ui->event)) {
    stream(*st);
  } else if (const auto* s = std::get_if<ui_event::StopInput>(&ui->event)) {
    stop_input();
    s->ack->send();
  } else if (const auto* feedback = std::get_if<ui_event::GamepadFeedback>(&ui->event)) {
    if (input_) input_->host_request(feedback->request);
  } else if (const auto* status = std::get_if<ui_event::Status>(&ui->event)) {
    if (tools_view_) tools_view_->status_event(status->value);
  }
  // Wake, host cursor, coach and tools updates have nothing to drive until a stream hands the
  // window its input session and coach view.
}

void App::stop_input() {
  if (!input_) return;
  if (window_) input::InputSession::stop(std::move(input_), *window_);
  input_.reset();
}

void App::start_input(const ui_event::Stream& stream) {
  stop_input();
  if (!stream.input || !window_) return;
  auto wake = [surface = surface_] {
    if (surface) surface->post(ui_event::Wake{});
  };
  input_ = input::InputSession::start(*window_, *stream.input, window_->display_count(), wake);
}

void App::stream(const ui_event::Stream& stream) {
  start_input(stream);
  if (!stream.tools || !stream.coach || !layer_) return;
  auto surface = tools_layer_mac::ToolsLayer::create();
  if (tools_view_) {
    tools_view_->attach(stream.tools, stream.coach, std::move(surface));
    return;
  }
  tools_view::ToolsSetup setup;
  if (tools_setup_) {
    setup = std::move(*tools_setup_);
    tools_setup_.reset();
  } else {
    setup.microphone = std::string("Mic isn\xE2\x80\x99t in this Player on this computer yet");
  }
  tools_view_.emplace(stream.tools, stream.coach, std::move(surface), std::move(setup));
}

void App::about_to_wait(shell::ActiveLoop& loop) {
  if (!input_ || !window_) {
    loop.set_wait_until(std::nullopt);
    return;
  }
  auto pumped = input_->pump(*window_);
  for (const auto& action : pumped.actions) {
    if (action.tag == kp_input::handler::Action::Tag::ToggleFullScreen) {
      toggle_fullscreen();
      input_->fullscreen_changed(*window_);
    }
  }
  loop.set_wait_until(pumped.next);
}

void App::toggle_fullscreen() {
  if (window_) window_->set_borderless_fullscreen(!window_->is_fullscreen());
}

} // namespace kestrove_player::window
