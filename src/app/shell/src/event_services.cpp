#include "shell/event_services.h"

#include "cloud/event_handling.h"
#include "core/windows.h"
#include "host/enroll_retry.h"
#include "host/supervisor.h"
#include "notify/notify.h"
#include "shell/enrol.h"
#include "shell/presence.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <memory>

namespace shell {

void install_event_services(const webshell::App& app) {
  auto services = std::make_shared<cloud::EventServices>();
  services->notify = [](const webshell::App& app, const std::string& title,
                        const std::string& body, bool ask, cloud::EventServices::Reply reply) {
    notify::Action action;
    if (reply) {
      action = std::make_shared<const std::function<void(const webshell::App&, std::uint8_t)>>(
          [reply = std::move(reply)](const webshell::App& app, std::uint8_t code) {
            using Answer = cloud::EventServices::Answer;
            reply(app, code == notify::accepted   ? Answer::accept
                       : code == notify::rejected ? Answer::reject
                                                  : Answer::click);
          });
    }
    notify::show(app, title, body, ask, std::move(action));
  };
  services->app_window_shown = &host::app_window_shown;
  services->show_main_window = &core::show_main_window;
  services->add_toast = [](const webshell::App& app, const std::string& text,
                           const std::string& kind) {
    if (const auto shell = app.state<Shell>()) {
      shell->add_toast(text, kind);
    }
  };
  services->enroll_this_pc = [](const webshell::App& app) {
    // The retry outlives this call: it holds the application weakly.
    std::weak_ptr<webshell::detail::core_t> weak = app.core();
    host::start_enroll_retry(
        [weak] {
          const auto alive = weak.lock();
          return alive ? enroll_this_pc(webshell::App{alive}) : host::EnrollResult{};
        },
        enroll_this_pc(app));
  };
  // A new events connection: the cloud hears of this computer again whatever the last report.
  services->report_presence = [](const webshell::App& app) { report_presence(app, true); };
  services->push_state = &push_state;
  services->unix_now = [] { return static_cast<std::int64_t>(unix_now()); };
  app.manage(std::move(services));
}

} // namespace shell
