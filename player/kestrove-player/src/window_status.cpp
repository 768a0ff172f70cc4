#include "window_status.h"

namespace kestrove_player {

void WindowStatus::line(std::string_view bytes) {
  status::stdout_sink().line(bytes);
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return;
  proxy_.send(std::make_unique<window::UiPayload>(window::ui_event::Status{std::move(value)}));
}

} // namespace kestrove_player
