#include "setup/setup.h"

#include "clips/clips.h"
#include "cloud/event_handling.h"
#include "cloud/events_socket.h"
#include "commands/cloud_join.h"
#include "core/answers.h"
#include "core/app_state.h"
#include "core/known_hosts.h"
#include "core/protocols.h"
#include "core/windows.h"
#include "engine/config.h"
#include "host/menu.h"
#include "host/supervisor.h"
#include "host/tray.h"
#include "hosting/shortcuts.h"
#include "hosting/tray_actions.h"
#include "indicator/indicator.h"
#include "pill/pill.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "machost/machost.h"
#include "players/players.h"
#include "session/browser_view.h"
#include "session/play.h"
#include "session/sessions.h"
#include "session/status_watch.h"
#include "shell/hooks.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "thumbnail/thumbnail.h"
#include "tls/tls.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <chrono>
#include <cstdlib>

namespace setup {
namespace {

// The browser view and the guest status watch, as the play session's body calls them.
std::shared_ptr<session::BodyParts> session_parts() {
  auto parts = std::make_shared<session::BodyParts>();
  parts->browser_view = [](const webshell::App& app, const std::shared_ptr<session::Session>& session,
                           std::uint8_t reason, std::string detail) {
    session::open_browser_view(app, *session, reason, std::move(detail));
  };
  parts->status_watch = [](const webshell::App& app,
                           const std::shared_ptr<session::Session>& session) {
    session::spawn_guest_watch(app, session);
  };
  parts->connect_computer = [](const webshell::App& app, const std::string& computer_id,
                               session::EntryKind entry) {
    return shell::connect_computer(app, computer_id, entry);
  };
  return parts;
}

const logging::Logger app_logger{""};
const logging::Logger shell_logger{"shell"};

// Step 5: the preferences, migrated once and saved when a file was there to migrate.
shell::StoredPrefs load_and_migrate_prefs(const std::filesystem::path& path) {
  auto loaded = shell::load_prefs(path);
  if (loaded.unusable) {
    // The defaults are about to replace it: keep the person's file beside it first.
    const auto kept = std::filesystem::path{path.string() + ".bad"};
    std::error_code error;
    std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing,
                               error);
    shell_logger.warn("prefs.json is not usable (" + *loaded.unusable + "); kept it as " +
                      kept.filename().string() + " and started from the defaults");
  }
  const bool save = shell::migrate_stored_prefs(loaded.prefs);
  if (loaded.present && save) {
    if (const auto error = shell::write_prefs(path, loaded.prefs); !error.empty()) {
      shell_logger.warn("could not save migrated prefs: " + error);
    }
  }
  return loaded.prefs;
}

// Step 15: the deep-link plugin's listener, then the link the app was opened with.
void hand_on_opening_link(const webshell::App& app, const SetupOptions& options) {
  // Listeners live in the application: they hold it weakly.
  std::weak_ptr<webshell::detail::core_t> weak = app.core();
  app.listen(webshell::deep_link_event, [weak](const std::string& payload) {
    if (auto alive = weak.lock()) {
      const webshell::App app{alive};
      app.run_on_main([app, payload] { core::on_open_url(app, payload); });
    }
  });
  std::optional<std::string> opening = options.initial_link;
  if (auto links = app.plugin<webshell::DeepLink>()) {
    if (const auto current = links->get_current(); !current.empty()) {
      opening = current.front();
    }
  }
  if (opening) {
    core::handle_deep_link(app, *opening);
  }
}

void start_tasks(const webshell::App& app, const SetupOptions& options) {
  if (const auto mac = app.state<machost::MacHost>(); mac && mac->has_engine()) {
    webshell::runtime::spawn([app, mac] {
      core::MacHostingStart steps;
      steps.remove_old_launch_agent = [mac] { machost::remove_old_launch_agent(*mac); };
      steps.mac_host_enabled = [app] {
        const auto shell = app.state<shell::Shell>();
        return shell && shell->prefs().mac_host.enabled;
      };
      steps.set_mac_host_on = [mac] {
        std::optional<std::string> error;
        webshell::runtime::spawn_blocking([mac, &error] {
          error = machost::set_hosting(*mac, true);
        }).wait();
        return error.value_or(std::string{});
      };
      core::mac_hosting_start(steps);
    });
  }
  const auto state = app.state<core::AppState>();
  const bool pending = state && state->pending_link.get().has_value();
  if (pending) {
    core::show_main_window(app);
  }
  // The events socket waits on its socket and between connections for the app's whole life:
  // a blocking worker, like the lease.
  cloud::EventHooks events;
  std::weak_ptr<webshell::detail::core_t> weak_core = app.core();
  events.push_state = [weak_core] {
    if (const auto alive = weak_core.lock()) {
      shell::push_state(webshell::App{alive});
    }
  };
  events.handle = [weak_core](cloud::Cloud& cloud, const cloud::EventFrame& frame,
                              std::string_view text) -> std::optional<cloud::CloudError> {
    if (const auto alive = weak_core.lock()) {
      return cloud::handle_event_frame(webshell::App{alive}, cloud, frame, text);
    }
    return std::nullopt;
  };
  webshell::runtime::spawn_blocking([cloud = app.state<cloud::Cloud>(), events] {
    cloud::events_socket(cloud, events);
  });
  webshell::runtime::spawn([app] {
    players::check_at_start(
        app, {[app] {
                const auto shell = app.state<shell::Shell>();
                const auto prefs = shell ? shell->player_prefs() : shell::PlayerPrefs{};
                return std::pair<std::string, std::string>{prefs.choice, prefs.codec};
              },
              [app] { shell::push_state(app); }});
  });
  // The lease and the supervisor wait in their threads: they run on the blocking workers, so
  // the few task threads stay free. The lease's ends with the app's exit.
  if (const auto lease = app.state<lease::Lease>()) {
    lease->start(app);
  }
  const bool open_main = !options.background && !pending;
  webshell::runtime::spawn_blocking([app, open_main] { host::engine_supervisor(app, open_main); });
}

} // namespace

std::variant<StoredFiles, std::string> load_stored_files(const std::filesystem::path& folder) {
  StoredFiles files;
  files.known_hosts = core::load_known_hosts(folder / "known_hosts.json");
  files.prefs = load_and_migrate_prefs(folder / "prefs.json");
  files.players = players::load_players_record(folder / "player" / "players.json");
  auto seed = load_device_key(folder / "device_key");
  if (auto* error = std::get_if<std::string>(&seed)) {
    return std::move(*error);
  }
  files.device_seed = std::get<cloud::DeviceKey::Seed>(seed);
  return files;
}

std::string setup_app(const webshell::App& app, const SetupOptions& options) {
  auto folder = data_folder(app.context().identifier);
  if (auto* error = std::get_if<std::string>(&folder)) {
    return *error;
  }
  const auto dir = std::get<std::filesystem::path>(std::move(folder));

  auto engine_config = host::read_engine_config();
  auto loaded = load_stored_files(dir);
  if (auto* error = std::get_if<std::string>(&loaded)) {
    return *error;
  }
  auto files = std::get<StoredFiles>(std::move(loaded));
  app.manage(
      std::make_shared<core::AppState>(std::move(engine_config), std::move(files.known_hosts)));
  app.manage(std::make_shared<thumbnail::Cache>());
  app.manage(std::make_shared<shell::Shell>(std::move(files.prefs), dir / "prefs.json"));
  app.manage(std::make_shared<session::Sessions>());
  app.manage(session_parts());
  app.manage(std::make_shared<players::Players>(std::move(files.players),
                                                dir / "player" / "players.json"));
  app.manage(
      std::make_shared<machost::MacHost>(machost::bundle_contents(webshell::executable_path())));
  app.manage(std::make_shared<lease::Lease>());
  app.manage(std::make_shared<host::EngineStatus>());
  app.manage(std::make_shared<host::TickSummaries>());
  app.manage(std::make_shared<indicator::Indicator>());
  indicator::install(app);
  shell::install_shell_hooks(app);
  host::install_shortcuts(app);
  host::install_tray_actions(app);

  auto device_key = std::make_shared<const cloud::DeviceKey>(files.device_seed);
  const std::string computer = session::computer_name();
  const char* configured = std::getenv("TALLOWFEN_CLOUD_URL");
  const std::string base_url = cloud::choose_base_url(
      configured != nullptr ? std::optional<std::string>{configured} : std::nullopt);
  auto client = tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20});
  if (!client) {
    std::abort(); // no way to reach the cloud at all: the app cannot run as built
  }
  app.manage(
      std::make_shared<cloud::Cloud>(base_url, std::move(client), std::move(device_key), computer));

  const auto clips_folder = dir / "player-clips";
  {
    std::error_code ignored;
    std::filesystem::remove_all(clips_folder, ignored);
  }
  app.manage(std::make_shared<clips::PlayerClips>(clips_folder));

  if (auto error = host::install_app_menu(app); !error.empty()) {
    return "the application menu: " + error;
  }

  hand_on_opening_link(app, options);

  auto tray = host::build_tray(app);
  if (auto* error = std::get_if<std::string>(&tray)) {
    app_logger.error("no tray icon: " + *error);
  } else {
    app.manage(std::get<std::shared_ptr<host::Tray>>(std::move(tray)));
  }

  start_tasks(app, options);
  return {};
}

} // namespace setup
