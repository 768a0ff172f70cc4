// The pill's part of the shell's push, installed at set-up.

#include "pill/pill.h"

#include "indicator/indicator.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace indicator {

void install(const webshell::App& app) {
  const auto indicator = app.state<Indicator>();
  if (!indicator) {
    return;
  }
  indicator->hooks.window_json = [](const webshell::App& app) { return window_json(app).dump(); };
  indicator->hooks.rewind_json = [](const webshell::App& app) { return rewind_json(app).dump(); };
  indicator->hooks.refresh = [](const webshell::App& app) { refresh(app); };
}

} // namespace indicator
