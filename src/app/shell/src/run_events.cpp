#include "shell/run_events.h"

#include "cloud/cloud.h"
#include "core/windows.h"
#include "host/tray.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "machost/machost.h"
#include "shell/shell.h"
#include "webshell/runtime.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace shell {
namespace {

// The engine this app started ends with it: hosting this computer stops when the app quits.
void stop_own_engine(const webshell::App& app) {
  const auto mac = app.state<machost::MacHost>();
  if (!mac) {
    return;
  }
  std::optional<machost::Child> child;
  {
    std::lock_guard lock(mac->lock());
    mac->state().enabled = false;
    mac->state().next_restart.reset();
    child = std::exchange(mac->state().child, std::nullopt);
  }
  if (child) {
    machost::stop_engine(*child);
  }
}

// The exit waits no longer than this for the cloud.
constexpr std::chrono::seconds quit_report_limit{2};

// Friends stop seeing this computer as hosting when the app quits, unless the cloud already
// heard so. The send runs on a worker: the exit waits for it at most the limit.
void report_not_hosting(const webshell::App& app) {
  const auto shell = app.state<Shell>();
  const auto cloud = app.state<cloud::Cloud>();
  if (!shell || !cloud) {
    return;
  }
  const auto id = shell->link_info().engine_cloud_id;
  if (!id || id->empty() || !cloud->signed_in()) {
    return;
  }
  if (const auto last = shell->presence_report(); last && !last->hosting) {
    return;
  }
  using Sent = std::variant<std::string, cloud::CloudError>;
  auto sent = std::make_shared<std::promise<Sent>>();
  auto answer = sent->get_future();
  (void)webshell::runtime::spawn_blocking(
      [cloud, sent, path = "/computers/" + cloud::path_segment(*id) + "/presence"] {
        sent->set_value(cloud->send("PUT", path, std::string{R"({"hosting":false,"game":null})"}));
      });
  const logging::Logger log{"shell"};
  if (answer.wait_for(quit_report_limit) != std::future_status::ready) {
    log.warn("cloud: reporting not hosting on quit timed out");
    return;
  }
  if (const auto outcome = answer.get();
      const auto* error = std::get_if<cloud::CloudError>(&outcome)) {
    log.warn("cloud: could not report not hosting on quit: " + error->message);
    return;
  }
  log.info("cloud: reported not hosting on quit");
}

} // namespace

void on_run_event(const webshell::App& app, webshell::RunEvent& event) {
  switch (event.kind) {
  case webshell::RunEventKind::exit_requested:
    // The last window closed: the app stays in its tray. With no tray icon nothing would be
    // left to reach it by, so it quits as its Quit would.
    if (!event.code && app.state<host::Tray>()) {
      event.prevent_exit();
    }
    break;
  case webshell::RunEventKind::reopen:
    if (!event.has_visible_windows) {
      core::show_main_window(app);
    }
    break;
  case webshell::RunEventKind::exit: {
    report_not_hosting(app);
    // The lease task must be gone before the process's exit frees what its attempts read.
    // Asked first, so the connection the engine's stop breaks is not tried again; waited for
    // after, once that stop has ended the connection.
    const auto lease = app.state<lease::Lease>();
    if (lease) {
      lease->request_end();
    }
    stop_own_engine(app);
    if (lease) {
      lease->wait_ended();
    }
    break;
  }
  case webshell::RunEventKind::ready:
    break;
  }
}

} // namespace shell
