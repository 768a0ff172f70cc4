// tallowfen-engine: start-up in a fixed order, a wait on the "shutdown" event, and
// teardown in a fixed order.

#include <atomic>
#include <codecvt>
#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <locale>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <dispatch/dispatch.h>

#include "app_lease/app_lease.h"
#include "budget/stream_budget_planner.h"
#include "coach/coach.h"
#include "coach_service/coach_service.h"
#include "config/config.h"
#include "localapi/confighttp.h"
#include "display/display_device.h"
#include "entry_handler.h"
#include "forced_exit.h"
#include "core/globals.h"
#include "net/httpcommon.h"
#include "input/input.h"
#include "core/logging.h"
#include "gamestream/nvhttp.h"
#include "platform/common.h"
#include "system/host.h"
#include "vhid/macos/morrowdeck_input.h"
#include "gamestream/process.h"
#include "reed_solomon/reed_solomon.h"
#include "rewind/rewind_track.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_viewers.h"
#include "stream/rtsp.h"
#include "signal_thread.h"
#include "system/upnp.h"
#include "version.h"
#include "video/video.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/viewer_server.h"

namespace fs = std::filesystem;
using namespace std::literals;

namespace {

std::map<int, std::function<void()>> signal_handlers;

void on_signal_forwarder(int sig) {
  if (auto it = signal_handlers.find(sig); it != signal_handlers.end()) {
    it->second();
  }
}

// The display-device guard is released by whichever comes first, a signal body or the
// teardown; taking it out is one exchange so it is released exactly once.
std::atomic<platf::deinit_t*> display_guard{nullptr};

void release_display_guard() {
  delete display_guard.exchange(nullptr);
}

// The main thread serves the main dispatch queue until shutdown: the host coach overlay
// makes and changes its windows there, and waits for it when it is made.
void mainThreadLoop(const std::shared_ptr<safe::event_t<bool>>& shutdown_event) {
  TF_LOG(info) << "Main thread: serving the main queue until shutdown";
  while (shutdown_event->running() && !shutdown_event->peek()) {
    macsim::dispatch::run_main_queue_for(50ms);
  }
}

// Working directory: the executable's folder, so relative asset paths resolve.
void change_to_executable_folder() {
  char buf[2048];
  auto len = ::readlink("/proc/self/exe", buf, sizeof(buf));
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(buf)) {
    return;
  }
  std::error_code ec;
  auto path = fs::weakly_canonical(fs::path{std::string{buf, static_cast<size_t>(len)}}, ec);
  if (!ec) {
    fs::current_path(path.parent_path(), ec);
  }
  if (ec) {
    std::cerr << "Failed to set working directory to executable path: " << ec.message()
              << std::endl;
  }
}

void install_utf8_locale() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::locale::global(std::locale(std::locale(), new std::codecvt_utf8<wchar_t, 0x10ffff>));
#pragma GCC diagnostic pop
}

} // namespace

int main(int argc, char* argv[]) {
  // Before any thread exists, so that every thread inherits the mask and only the
  // signal thread takes SIGINT and SIGTERM.
  signal_thread::block_signals();

  change_to_executable_folder();

  lifetime::argv = argv;
  install_utf8_locale();

  mail::man = std::make_shared<safe::mail_raw_t>();

  if (int rc = config::parse(argc, argv); rc != 0) {
    // --help answered itself; a rejected configuration has said why on standard error.
    return rc > 0 ? 0 : 2;
  }

  auto log_deinit_guard = logging::init(config::brindlow.min_log_level, config::brindlow.log_file);
  TF_LOG(info) << TF_BRAND_NAME << " version: " << TF_VERSION << " commit: " << TF_COMMIT;
  log_publisher_data();
  config::log_config_settings(config::modified_config_settings, false);
  config::modified_config_settings.clear();

  if (!config::brindlow.cmd.name.empty()) {
    auto fn = cmd_to_func.find(config::brindlow.cmd.name);
    if (fn == cmd_to_func.end()) {
      TF_LOG(fatal) << "Unknown command: " << config::brindlow.cmd.name;
      TF_LOG(info) << "Possible commands:";
      for (auto& [name, _] : cmd_to_func) {
        TF_LOG(info) << '\t' << name;
      }
      return 7;
    }
    return fn->second(argv[0], config::brindlow.cmd.argc, config::brindlow.cmd.argv);
  }

  // The browser viewer's media framework starts while this is the only thread: its first
  // start on a machine scans the plugins in a forked helper, and a fork beside busy threads
  // can hang the helper before it runs, and every browser's offer with it.
  if (config::webrtc.webrtc_max_viewers != 0) {
    viewer_rtc::warm_up();
  }

  display_guard =
      display_device::init(platf::appdata() / "display_device.state", config::video).release();

  task_pool.start(1);

  auto shutdown_event = mail::man->event<bool>(mail::shutdown);

  // The forced-exit watchdog has a thread of its own: a hung task-pool job must not
  // hold it back.
  lifetime::forced_exit_t forced_exit{[] {
    TF_LOG(fatal) << "10 seconds passed, yet Kestrove is still running: Forcing shutdown";
    logging::log_flush();
    lifetime::debug_trap();
  }};

  // The handlers keep their own reference to the event: a late signal during teardown
  // still finds it.
  auto make_handler = [&forced_exit, shutdown_event](const char* line) {
    return [&forced_exit, shutdown_event, line] {
      TF_LOG(info) << line;
      forced_exit.arm(10s);
      shutdown_event->raise(true);
      release_display_guard();
    };
  };
  signal_handlers.emplace(SIGINT, make_handler("Interrupt handler called"));
  signal_handlers.emplace(SIGTERM, make_handler("Terminate handler called"));
  auto signal_handle = signal_thread::start(&on_signal_forwarder);

  proc::refresh(config::stream.file_apps);

  auto platform_deinit_guard = platf::init();
  if (!platform_deinit_guard) {
    TF_LOG(error) << "Platform failed to initialize";
  }

  bool permissions_granted = platf::required_permissions_granted(platf::get_permission_statuses());

  auto owner_watch_guard = platf::watch_owner_process();

  platf::request_startup_permissions(false);

  auto proc_deinit_guard = proc::init();

  reed_solomon_init();

  // Player input drives the host's own keyboard and mouse.
  platf::macos::install_desktop_input_backend();
  auto input_deinit_guard = input::init();

  if (config::input.controller && input::probe_gamepads()) {
    TF_LOG(warning) << "No gamepad input is available";
  }

  if (video::probe_encoders()) {
    TF_LOG(error) << "Video failed to find working encoder";
  }

  // Releases what start-up made, in teardown order, for the two early returns.
  auto release_started = [&] {
    input_deinit_guard.reset();
    proc_deinit_guard.reset();
    owner_watch_guard.reset();
    platform_deinit_guard.reset();
    shutdown_event.reset();
    release_display_guard();
  };

  if (http::init()) {
    TF_LOG(fatal) << "HTTP interface failed to initialize";
    release_started();
    return -1;
  }

  std::unique_ptr<platf::deinit_t> mdns;
  std::unique_ptr<platf::deinit_t> upnp_unmap;
  auto sync_mdns = std::async(std::launch::async, [&] { mdns = platf::publish::start(); });
  auto sync_upnp = std::async(std::launch::async, [&] { upnp_unmap = upnp::start(); });

  auto release_network = [&] {
    sync_upnp.wait();
    upnp_unmap.reset();
    sync_mdns.wait();
    mdns.reset();
  };

  if (shutdown_event->peek()) {
    // A signal during start-up ends the engine before any server starts.
    release_network();
    release_started();
    return lifetime::desired_exit_code.load(std::memory_order_acquire);
  }

  std::jthread nvhttp_thread{[] { nvhttp::start(); }};
  std::jthread confighttp_thread{[] { confighttp::start(); }};
  std::jthread rtsp_thread{[] { rtsp_stream::start(); }};
  // The viewer server starts and stops its companions (link client, presence, sidecar).
  std::jthread webrtc_thread{[] { webrtc_viewer::start(); }};

  std::jthread permission_watcher;
  std::jthread audio_permission_thread;
  if (permissions_granted) {
    audio_permission_thread =
        std::jthread{[] { platf::request_startup_system_audio_permission(); }};
  } else {
    permission_watcher = std::jthread{[](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        if (platf::required_permissions_granted(platf::get_permission_statuses())) {
          TF_LOG(info) << "Required permissions granted; restarting Kestrove";
          platf::restart();
          return;
        }
        std::unique_lock ul{m};
        cv.wait_for(ul, stop, 2s, [] { return false; });
      }
    }};
  }

  rewind_track::install_service();
  coach::install_service();
  rewind_track::serve_coach();
  coach::start();

  mainThreadLoop(shutdown_event);

  // Teardown, in this order.
  coach::stop();

  if (permission_watcher.joinable()) {
    permission_watcher.request_stop();
    permission_watcher.join();
  }
  if (audio_permission_thread.joinable()) {
    audio_permission_thread.join();
  }

  nvhttp_thread.join();
  confighttp_thread.join();
  rtsp_thread.join();
  webrtc_thread.join();

  task_pool.stop();
  task_pool.join();
  // The streams are over: what the budget learned in their last 30 s is written too.
  stream_budget::host().flush();
  // The shutdown got past the task pool in time: forced-exit deadlines still ahead are
  // dropped, as queued delayed tasks would be.
  forced_exit.disarm();

  int exit_code = lifetime::desired_exit_code.load(std::memory_order_acquire);

  release_network();
  release_started();
  signal_handle.reset();
  log_deinit_guard.reset();

  return exit_code;
}
