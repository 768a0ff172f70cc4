#include "hosting/actions.h"

#include "notice.h"

#include "core/windows.h"
#include "engine/engine.h"
#include "logger.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace host {
namespace {

constexpr const char* open_latest_clip =
    "window.tallowfen && window.tallowfen.openLatestClip && window.tallowfen.openLatestClip()";

// A page installs its hooks once its shell module has loaded, which may be after the load
// itself finished: the call waits for the hook a while, then runs guarded as ever.
const std::string open_latest_clip_once_hooked =
    std::string{"for (let waited = 0; waited < 10000 && !(window.tallowfen && "
                "window.tallowfen.openLatestClip); waited += 50) {\n"
                "  await new Promise((resolve) => setTimeout(resolve, 50));\n"
                "}\n"} +
    open_latest_clip + ";\n";

void run_open_latest_clip(const webshell::Window& window) {
  window.eval_with_result(open_latest_clip_once_hooked,
                          [](std::optional<std::string>, std::optional<std::string> error) {
                            if (error) {
                              hosting_logger.warn("could not open the clip: " + *error);
                            }
                          });
}

// The clip waits in the engine's memory: a click opens it in the main window to trim and save.
void open_clip(const webshell::App& app) {
  if (const auto window = app.get_window(core::main_label)) {
    core::show_main_window(app);
    run_open_latest_clip(*window);
    return;
  }
  // A main window built now has no page to run the script in yet: it runs once the first page
  // has loaded.
  auto options = core::main_window_options();
  options.on_page_load =
      [log = std::move(options.on_page_load), ran = std::make_shared<bool>(false)](
          const webshell::Window& window, webshell::PageLoadEvent event, const std::string& url) {
        if (log) {
          log(window, event, url);
        }
        if (event == webshell::PageLoadEvent::finished && !std::exchange(*ran, true)) {
          run_open_latest_clip(window);
        }
      };
  if (auto built = app.build_window(std::move(options)); !built) {
    hosting_logger.error("could not open the launcher: " + built.error);
  }
}

} // namespace

void rewind_action(const webshell::App& app, bool clip) {
  const auto link = detail::engine_link(app);
  if (!link) {
    return;
  }
  const nlohmann::json body = clip ? nlohmann::json{{"seconds", 30}} : nlohmann::json::object();
  const auto answer =
      link->request("POST", clip ? "/api/tallowfen/clips" : "/api/tallowfen/rewind/clear", &body);
  if (const auto* error = std::get_if<engine::EngineError>(&answer)) {
    detail::notice(app, "Rewind", error->message);
  } else if (clip) {
    detail::notice(app, "Clip taken", "Click to trim and save it · in memory until then.",
                   open_clip);
  } else {
    detail::notice(app, "Rewind cleared", "Everyone is back to live.");
  }
}

} // namespace host
