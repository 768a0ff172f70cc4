#include "commands/commands.h"

#include "account/delete.h"
#include "account/devices.h"
#include "account/overview.h"
#include "account/recovery.h"
#include "clips/clips.h"
#include "clips/folders.h"
#include "cloud/cloud.h"
#include "commands/account_name.h"
#include "commands/account_reload.h"
#include "commands/clips.h"
#include "commands/cloud_join.h"
#include "commands/invites.h"
#include "commands/engine_calls.h"
#include "commands/friends.h"
#include "commands/guests.h"
#include "commands/join_links.h"
#include "commands/player_clip_save.h"
#include "commands/share_copy_link.h"
#include "commands/table.h"
#include "commands/window_commands.h"
#include "core/app_state.h"
#include "core/windows.h"
#include "device_link/link_code.h"
#include "device_link/link_device.h"
#include "device_link/link_wait.h"
#include "host/engine_state.h"
#include "host/guest_actions.h"
#include "host/shell_hooks.h"
#include "host/tray.h"
#include "pill/pill.h"
#include "player/control.h"
#include "player/stream_commands.h"
#include "players/players.h"
#include "session/browser_view.h"
#include "session/play.h"
#include "session/status_watch.h"
#include "machost/machost.h"
#include "shell/account_sections.h"
#include "shell/guards.h"
#include "shell/mac_host.h"
#include "shell/player_checks.h"
#include "shell/prefs_set.h"
#include "shell/presence.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "squad/squad.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace commands {
namespace {

using nlohmann::json;

// One admitted call: the arguments read, the invocation and its responder.
struct Call {
  webshell::App app;
  webshell::Invoke invoke;
  json args;
  webshell::InvokeResponder responder;

  std::string text(const char* key) const { return args.at(key).get<std::string>(); }
  bool flag(const char* key) const { return args.at(key).get<bool>(); }
  void answer(const json& value) const { responder.resolve(value.dump()); }
  void answer_null() const { responder.resolve("null"); }
  void fail(std::string text) const { responder.reject(std::move(text)); }
};

using Body = void (*)(const Call&);

// Launch at login brought in line with the page's wish: empty, or the facility's error.
std::string apply_autostart(const webshell::App& app, bool wanted) {
  const auto autostart = app.plugin<webshell::Autostart>();
  if (!autostart) {
    return {};
  }
  const auto now = autostart->is_enabled();
  if (now && *now.value == wanted) {
    return {};
  }
  if (!now && !wanted) {
    return {};
  }
  auto error = wanted ? autostart->enable() : autostart->disable();
  if (error.empty()) {
    host::sync_autostart_item(app);
  }
  return error;
}

void host_status(const Call& call) {
  const auto status = call.app.state<host::EngineStatus>();
  call.answer(host::to_json(status ? status->get() : host::EngineState{host::Checking{}}));
}

void host_retry(const Call& call) {
  if (const auto status = call.app.state<host::EngineStatus>()) {
    status->set(host::Checking{});
  }
  if (const auto state = call.app.state<core::AppState>()) {
    state->engine_wake.notify();
  }
  call.answer_null();
}

void host_fix(const Call& call) { call.fail("Only available on Windows and Linux."); }

void take_pending_link(const Call& call) {
  std::optional<std::string> link;
  if (const auto state = call.app.state<core::AppState>()) {
    link = state->pending_link.with([](auto& pending) { return std::exchange(pending, {}); });
  }
  call.answer(link ? json(*link) : json(nullptr));
}

void shell_state(const Call& call) {
  const auto state = shell::build_state(call.app);
  if (const auto shell = call.app.state<shell::Shell>()) {
    shell->remember_state(state);
  }
  call.answer(state);
}

void join_cancel(const Call& call) {
  if (const auto state = call.app.state<core::AppState>()) {
    std::shared_ptr<core::PreparedJoin> dropped;
    state->prepared_joins.with([&](auto& joins) {
      if (auto it = joins.find(call.text("id")); it != joins.end()) {
        dropped = std::move(it->second);
        joins.erase(it);
      }
    });
  }
  call.answer_null();
}

void join_prepare(const Call& call) {
  auto outcome = commands::join_prepare(call.app, call.text("link"));
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(*error);
  } else {
    call.answer(std::get<json>(outcome));
  }
}

void join_confirm(const Call& call) {
  if (auto error = commands::join_confirm(call.app, call.text("id"), call.flag("replaceIdentity"))) {
    call.fail(*error);
  } else {
    call.answer_null();
  }
}

void notification_dismiss(const Call& call) {
  if (const auto shell = call.app.state<shell::Shell>()) {
    shell->dismiss(call.text("id"));
  }
  shell::push_state(call.app);
  call.answer_null();
}

void host_open(const Call& call) {
  call.app.run_on_main_sync([&] { core::open_host_panel(call.app); });
  call.answer_null();
}

void hosting_set(const Call& call) {
  const auto shell = call.app.state<shell::Shell>();
  if (!shell) {
    call.fail("Kestrove isn't running on this PC.");
    return;
  }
  const auto state = call.app.state<core::AppState>();
  const auto error = commands::hosting_set(state.get(), *shell, call.flag("enabled"),
                                           [&] { shell::push_state(call.app); });
  if (error) {
    call.fail(*error);
  } else {
    call.answer_null();
  }
}

void mac_host_set(const Call& call) {
  const auto shell = call.app.state<shell::Shell>();
  const auto host = call.app.state<machost::MacHost>();
  if (!shell || !host) {
    call.fail("This copy of Kestrove has no engine inside. Install the full Kestrove app.");
    return;
  }
  const auto state = call.app.state<core::AppState>();
  const auto error = shell::set_mac_host(*shell, *host, state.get(), call.flag("enabled"),
                                         [&] { shell::push_state(call.app); });
  if (error) {
    call.fail(*error);
  } else {
    call.answer_null();
  }
}

void engine_call(const Call& call) {
  const auto state = call.app.state<core::AppState>();
  const auto shell = call.app.state<shell::Shell>();
  const json* body = call.args.contains("body") ? &call.args["body"] : nullptr;
  auto outcome = commands::engine_call(state.get(), shell.get(), call.text("method"),
                                       call.text("path"), body);
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(*error);
  } else {
    call.answer(std::get<json>(outcome));
  }
}

void prefs_set(const Call& call) {
  const auto shell = call.app.state<shell::Shell>();
  if (!shell) {
    call.fail("The app is still starting.");
    return;
  }
  auto result = shell::save_page_prefs(*shell, call.args["prefs"]);
  if (const auto* error = std::get_if<std::string>(&result)) {
    call.fail(*error);
    return;
  }
  const auto change = std::get<shell::PrefsChange>(result);
  const auto& app = call.app;
  if (change.show_viewers_changed) {
    // Made again by its next refresh, with the new setting.
    indicator::close_window(app);
  }
  if (auto error = apply_autostart(app, change.autostart); !error.empty()) {
    call.fail(error);
    return;
  }
  if (change.show_playing_changed) {
    if (const auto hooks = app.state<host::ShellHooks>()) {
      host::call_hook(hooks->report_presence, true);
    }
  }
  shell::push_state(app);
  if (const auto players = app.state<players::Players>()) {
    const auto player = shell->player_prefs();
    auto kinds = shell::players_to_check(
        players->check_player(player.choice, player.codec), player.mic,
        players->installed(players::Kind::classic),
        [&players](players::Kind kind) { return players->check_passed(kind); });
    if (!kinds.empty()) {
      webshell::runtime::spawn(
          [app, kinds = std::move(kinds)] { shell::recheck_players(app, kinds); });
    }
  }
  json answer = {{"demoted", json::array()}};
  if (change.one_controller_switched_on) {
    answer = shell::apply_one_controller(
        *shell, [&app](const std::string& id, const json& body) {
          // Counts the decision in `guests_rev` itself.
          return host::guest_action(app, id, body);
        });
  }
  call.answer(answer);
}

void player_clip_save(const Call& call) {
  auto saved = commands::player_clip_save(call.app, call.invoke);
  if (auto* error = std::get_if<std::string>(&saved)) {
    call.fail(std::move(*error));
  } else {
    call.answer(std::get<json>(saved));
  }
}

void connect_set_view(const Call& call) {
  if (auto error = player::connect_set_view(call.app, call.text("view"))) {
    call.fail(std::move(*error));
  } else {
    call.answer_null();
  }
}

void connect_cancel(const Call& call) {
  player::connect_cancel(call.app);
  call.answer_null();
}

void answer_or_fail(const Call& call, std::optional<std::string> error) {
  if (error) {
    call.fail(std::move(*error));
  } else {
    call.answer_null();
  }
}

void connect_again(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  answer_or_fail(call, session::connect_again(call.app));
}

void connect_retry_player(const Call& call) { answer_or_fail(call, session::connect_retry_player(call.app)); }

void connect_stats(const Call& call) { answer_or_fail(call, session::connect_stats(call.app, call.flag("on"))); }

// The account and invite commands: main window only.
void identity_set_name(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  auto outcome = commands::identity_set_name(call.app, call.text("name"));
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(std::move(*error));
  } else {
    call.answer(std::get<json>(outcome));
  }
}

void computer_connect(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  // A computer of the account's own list is the user's; any other is a friend's.
  const auto id = call.text("computerId");
  auto entry = session::EntryKind::by_friend;
  if (const auto mine = shell::cached_computers(call.app);
      std::any_of(mine.begin(), mine.end(), [&](const auto& c) { return c.id == id; })) {
    entry = session::EntryKind::own;
  }
  answer_or_fail(call, shell::connect_computer(call.app, id, entry));
}

void invite_send(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  answer_or_fail(call, commands::invite_send(call.app, call.text("computerId"),
                                             call.args.at("friendIds").get<std::vector<std::string>>()));
}

void invite_join(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  answer_or_fail(call, commands::invite_join(call.app, call.text("inviteId")));
}

void join_id(const Call& call) {
  if (auto refusal = shell::only_main_window(call.invoke.label)) {
    call.fail(std::move(*refusal));
    return;
  }
  answer_or_fail(call, commands::join_id(call.app, call.text("id")));
}

void connect_marks(const Call& call) {
  answer_or_fail(call, player::connect_marks(call.app, call.text("action")));
}

void connect_inputs(const Call& call) {
  answer_or_fail(call, player::connect_inputs(call.app, call.text("input"), call.flag("on")));
}

void connect_set_picture(const Call& call) {
  auto picture = player::read_picture(call.args["picture"]);
  if (auto* error = std::get_if<std::string>(&picture)) {
    call.fail("invalid args `picture` for command `connect_set_picture`: " + *error);
    return;
  }
  answer_or_fail(call, player::connect_set_picture(call.app, std::get<shell::Picture>(picture)));
}

void squad_call(const Call& call) {
  const auto cloud = call.app.state<cloud::Cloud>();
  const auto optional_text = [&](const char* key) {
    return call.args.contains(key) ? std::optional<std::string>{call.text(key)} : std::nullopt;
  };
  const auto body = call.args.contains("body") ? std::optional<json>{call.args["body"]}
                                               : std::nullopt;
  auto outcome = squad::call(
      call.app, call.invoke.label, call.text("operation"), optional_text("id"), body,
      [&cloud](const squad::CloudRequest& request)
          -> std::variant<std::string, cloud::CloudError> {
        if (!cloud) {
          return cloud::offline("no cloud client");
        }
        return cloud->send(request.method, request.path, request.body);
      });
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(std::move(*error));
  } else {
    call.answer(std::get<json>(outcome));
  }
}

void squad_open(const Call& call) {
  answer_or_fail(call, squad::open_window(call.app, call.invoke.label, call.text("id")));
}

void answer_outcome(const Call& call, std::variant<json, std::string> outcome) {
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(std::move(*error));
  } else {
    call.answer(std::get<json>(outcome));
  }
}

// The six guest commands share one body, which tells them apart by name.
void guest_command(const Call& call) {
  answer_outcome(call, commands::guest_command(call.app, call.invoke.command, call.args,
                                               call.invoke.args_json));
}

// The main window's own small commands.
void window_state(const Call& call) { call.responder.resolve(window_state_of(call.app, call.invoke.label)); }

void window_minimize(const Call& call) { answer_or_fail(call, commands::window_minimize(call.app, call.invoke.label)); }

void window_toggle_maximize(const Call& call) {
  auto outcome = commands::window_toggle_maximize(call.app, call.invoke.label);
  if (auto* error = std::get_if<std::string>(&outcome)) {
    call.fail(std::move(*error));
  } else {
    call.answer(std::get<bool>(outcome));
  }
}

void window_close(const Call& call) { answer_or_fail(call, commands::window_close(call.app, call.invoke.label)); }

void window_start_drag(const Call& call) {
  answer_or_fail(call, commands::window_start_drag(call.app, call.invoke.label));
}

void identity_copy_id(const Call& call) { answer_or_fail(call, commands::identity_copy_id(call.app)); }

void open_url(const Call& call) { answer_or_fail(call, commands::open_url(call.app, call.text("url"))); }

void connect_dismiss(const Call& call) {
  commands::connect_dismiss(call.app);
  call.answer_null();
}

void invite_dismiss(const Call& call) {
  commands::invite_dismiss(call.app, call.text("inviteId"));
  call.answer_null();
}

void clip_folder_default(const Call& call) {
  const auto folder = commands::clip_folder_default();
  call.answer(folder ? json(*folder) : json(nullptr));
}

void player_clip_read(const Call& call) {
  if (auto bytes = player_clip_bytes(call.app, call.text("id"))) {
    call.responder.resolve_raw(std::move(*bytes));
  } else {
    call.fail(std::string{clips::clip_gone_text});
  }
}

void player_clip_discard(const Call& call) {
  commands::player_clip_discard(call.app, call.text("id"));
  call.answer_null();
}

std::optional<std::string> optional_text(const Call& call, const char* key) {
  return call.args.contains(key) ? std::optional<std::string>{call.text(key)} : std::nullopt;
}

std::optional<json> optional_value(const Call& call, const char* key) {
  return call.args.contains(key) ? std::optional<json>{call.args[key]} : std::nullopt;
}

void clip_save(const Call& call) {
  const auto state = call.app.state<core::AppState>();
  answer_outcome(call, commands::clip_save(state.get(), call.text("id"), optional_text(call, "name"),
                                           clips::videos_dir()));
}

void clip_folder_choose(const Call& call) {
  const auto dialog = call.app.plugin<webshell::Dialog>();
  if (!dialog) {
    call.fail("The folder picker closed.");
    return;
  }
  const auto chosen = dialog->choose_folder(
      {picker_start(optional_text(call, "current")), "Folder for saved clips", call.invoke.label});
  answer_outcome(call, chosen_folder(chosen));
}

void clip_reveal(const Call& call) {
  const auto state = call.app.state<core::AppState>();
  const auto opener = call.app.plugin<webshell::Opener>();
  answer_outcome(call, commands::clip_reveal(state.get(), call.text("id"), [&](const std::string& path) {
                   return opener ? opener->reveal_item_in_dir(path)
                                 : std::string{"no file manager to show it"};
                 }));
}

// The cloud client's send and proven send for the clip commands; offline without a client.
ClipsSend clips_send(const std::shared_ptr<cloud::Cloud>& cloud) {
  return [cloud](const ClipsRequest& request) -> std::variant<std::string, cloud::CloudError> {
    if (!cloud) {
      return cloud::offline("no cloud client");
    }
    return cloud->send(request.method, request.path, request.body);
  };
}

void clips_call(const Call& call) {
  answer_outcome(call, commands::clips_call(call.invoke.label, call.text("operation"),
                                            optional_text(call, "id"), optional_value(call, "part"),
                                            optional_text(call, "role"), optional_value(call, "body"),
                                            clips_send(call.app.state<cloud::Cloud>())));
}

void clip_always(const Call& call) {
  const auto cloud = call.app.state<cloud::Cloud>();
  const ClipsProve prove = [cloud](const ClipsRequest& request, std::string_view action)
      -> std::variant<std::string, cloud::CloudError> {
    if (!cloud) {
      return cloud::offline("no cloud client");
    }
    return cloud->prove(request.method, request.path, request.body.value_or("{}"), action);
  };
  answer_outcome(call, commands::clip_always(call.invoke.label, call.text("friendId"),
                                             call.flag("on"), clips_send(cloud), prove));
}

// The friend commands share one body, which tells them apart by name.
void friend_command(const Call& call) {
  answer_outcome(call, commands::friend_command(call.app, call.invoke.command, call.invoke.label, call.args));
}

// Linking a device to the account.
void link_device_code(const Call& call) {
  answer_outcome(call, device_link::link_device_code(call.app));
}

void device_link_answer(const Call& call) {
  answer_outcome(call, device_link::device_link_answer(call.app, call.text("id"),
                                                       call.flag("approve"),
                                                       optional_value(call, "words")));
}

void identity_link_device(const Call& call) {
  answer_outcome(call, device_link::identity_link_device(call.app, call.text("account"),
                                                         call.text("code"),
                                                         optional_text(call, "replaceAccount")));
}

void identity_link_wait(const Call& call) {
  answer_outcome(call, device_link::identity_link_wait(call.app, call.text("id")));
}

void identity_link_cancel(const Call& call) {
  answer_outcome(call, device_link::identity_link_cancel(call.app, call.text("id")));
}

void computers_reload(const Call& call) { answer_or_fail(call, commands::computers_reload(call.app, call.invoke.label)); }

void share_copy_link(const Call& call) { answer_outcome(call, commands::share_copy_link(call.app, call.invoke.label)); }

// The account and device commands.
void devices_list(const Call& call) { answer_outcome(call, account::devices_list(call.app, call.invoke.label)); }

void device_rename(const Call& call) {
  answer_outcome(call, account::device_rename(call.app, call.invoke.label, call.text("key"), call.text("name")));
}

void device_revoke(const Call& call) { answer_outcome(call, account::device_revoke(call.app, call.invoke.label, call.text("key"))); }

void session_revoke(const Call& call) { answer_outcome(call, account::session_revoke(call.app, call.invoke.label, call.text("id"))); }

void account_delete(const Call& call) { answer_outcome(call, account::account_delete(call.app, call.invoke.label, call.text("confirm"))); }

void recovery_sign_in(const Call& call) {
  answer_outcome(call, account::recovery_sign_in(call.app, call.invoke.label, call.text("account"), call.text("code")));
}

void recovery_codes_save(const Call& call) {
  answer_outcome(call, account::recovery_codes_save(call.app, call.invoke.label,
                                                    call.args.at("codes").get<std::vector<std::string>>()));
}

void share_show_playing(const Call& call) {
  answer_outcome(call, shell::share_show_playing(call.app, call.invoke.label, call.flag("enabled")));
}

void account_overview(const Call& call) { answer_outcome(call, account::account_overview(call.app, call.invoke.label)); }

void account_export(const Call& call) { answer_outcome(call, account::account_export(call.app, call.invoke.label)); }

void device_link_requests(const Call& call) {
  answer_outcome(call, account::device_link_requests(call.app, call.invoke.label));
}

void recovery_codes_new(const Call& call) { answer_outcome(call, account::recovery_codes_new(call.app, call.invoke.label)); }

void sessions_revoke_others(const Call& call) {
  answer_outcome(call, account::sessions_revoke_others(call.app, call.invoke.label));
}

const std::map<std::string_view, Body>& bodies() {
  static const std::map<std::string_view, Body> table{
      {"host_status", host_status},
      {"host_retry", host_retry},
      {"host_fix", host_fix},
      {"take_pending_link", take_pending_link},
      {"shell_state", shell_state},
      {"join_cancel", join_cancel},
      {"join_prepare", join_prepare},
      {"join_confirm", join_confirm},
      {"notification_dismiss", notification_dismiss},
      {"host_open", host_open},
      {"hosting_set", hosting_set},
      {"mac_host_set", mac_host_set},
      {"engine_call", engine_call},
      {"prefs_set", prefs_set},
      {"player_clip_save", player_clip_save},
      {"connect_set_view", connect_set_view},
      {"connect_cancel", connect_cancel},
      {"connect_again", connect_again},
      {"connect_retry_player", connect_retry_player},
      {"connect_stats", connect_stats},
      {"connect_marks", connect_marks},
      {"connect_inputs", connect_inputs},
      {"connect_set_picture", connect_set_picture},
      {"squad_call", squad_call},
      {"squad_open", squad_open},
      {"identity_set_name", identity_set_name},
      {"computer_connect", computer_connect},
      {"invite_send", invite_send},
      {"invite_join", invite_join},
      {"join_id", join_id},
      {"guest_answer", guest_command},
      {"guest_answer_control", guest_command},
      {"guest_set_permissions", guest_command},
      {"guest_set_coach", guest_command},
      {"guest_dismiss_draw", guest_command},
      {"guest_kick", guest_command},
      {"window_state", window_state},
      {"window_minimize", window_minimize},
      {"window_toggle_maximize", window_toggle_maximize},
      {"window_close", window_close},
      {"window_start_drag", window_start_drag},
      {"identity_copy_id", identity_copy_id},
      {"open_url", open_url},
      {"connect_dismiss", connect_dismiss},
      {"invite_dismiss", invite_dismiss},
      {"clip_folder_default", clip_folder_default},
      {"player_clip_read", player_clip_read},
      {"player_clip_discard", player_clip_discard},
      {"clip_save", clip_save},
      {"clip_folder_choose", clip_folder_choose},
      {"clip_reveal", clip_reveal},
      {"clips_call", clips_call},
      {"clip_always", clip_always},
      {"friend_request_send", friend_command},
      {"friend_request_accept", friend_command},
      {"friend_request_decline", friend_command},
      {"friend_request_cancel", friend_command},
      {"friend_remove", friend_command},
      {"friend_set_defaults", friend_command},
      {"watch_always", friend_command},
      {"link_device_code", link_device_code},
      {"device_link_answer", device_link_answer},
      {"identity_link_device", identity_link_device},
      {"identity_link_wait", identity_link_wait},
      {"identity_link_cancel", identity_link_cancel},
      {"computers_reload", computers_reload},
      {"share_copy_link", share_copy_link},
      {"devices_list", devices_list},
      {"device_rename", device_rename},
      {"device_revoke", device_revoke},
      {"session_revoke", session_revoke},
      {"account_delete", account_delete},
      {"recovery_sign_in", recovery_sign_in},
      {"recovery_codes_save", recovery_codes_save},
      {"share_show_playing", share_show_playing},
      {"account_overview", account_overview},
      {"account_export", account_export},
      {"device_link_requests", device_link_requests},
      {"recovery_codes_new", recovery_codes_new},
      {"sessions_revoke_others", sessions_revoke_others},
  };
  return table;
}

void run(const Shape& shape, Body body, const webshell::App& app, webshell::Invoke invoke,
         webshell::InvokeResponder responder) {
  auto admitted = admit(shape, invoke.label, invoke.args_json);
  if (auto* error = std::get_if<std::string>(&admitted)) {
    responder.reject(std::move(*error));
    return;
  }
  body(Call{app, std::move(invoke), std::get<json>(std::move(admitted)), std::move(responder)});
}

} // namespace

bool has_body(std::string_view command) { return bodies().contains(command); }

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  const auto* shape = find_command(call.command);
  const auto body = shape ? bodies().find(shape->name) : bodies().end();
  // A command whose body is not built yet is not offered.
  if (body == bodies().end()) {
    responder.reject(webshell::unknown_command(call.command));
    return;
  }
  if (shape->kind == Kind::sync) {
    run(*shape, body->second, app, std::move(call), std::move(responder));
    return;
  }
  // The task owns the call and its copies of the app; nothing waits for it.
  webshell::runtime::spawn([shape, fn = body->second, app, call = std::move(call),
                            responder = std::move(responder)]() mutable {
    run(*shape, fn, app, std::move(call), std::move(responder));
  });
}

} // namespace commands
