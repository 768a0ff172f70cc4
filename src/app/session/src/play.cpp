#include "session/browser_reasons.h"
#include "session/play.h"

#include "logging/logging.h"
#include "player/clip_handover.h"
#include "player/command_line.h"
#include "player/picture.h"
#include "player/route.h"
#include "players/players.h"

#include <chrono>
#include <utility>

namespace session {
namespace {

constexpr const char* first_start = "Connecting to Kestrove Player…";
constexpr const char* replay_start = "Changing the stream quality…";
constexpr std::chrono::seconds picture_watch{8};
// How often the retry wait looks at the session's end.
constexpr std::chrono::milliseconds retry_look{200};

std::string log_head(const Session& session) {
  return "session " + std::string{entry_word(session.request.entry)} + ": ";
}

// A change that waits for the run numbered `generation`: its request id.
std::optional<std::uint64_t> change_for(Session& session, std::uint64_t generation) {
  return session.quality_change.with(
      [&](const std::optional<QualityChange>& change) -> std::optional<std::uint64_t> {
        if (change && change->generation == generation) {
          return change->request_id;
        }
        return std::nullopt;
      });
}

// Waits for the page to apply a picture again; false when the session ended first.
bool wait_for_retry(Session& session) {
  session.retry_wait = true;
  while (!session.is_cancelled()) {
    if (session.picture_retry.wait_for(retry_look)) {
      if (!session.is_cancelled()) {
        return true;
      }
    }
  }
  session.retry_wait = false;
  return false;
}

// The players of the app; a session in an app without them decides from the paths alone.
std::shared_ptr<players::Players> players_of(const webshell::App& app) {
  if (auto players = app.state<players::Players>()) {
    return players;
  }
  return std::make_shared<players::Players>(players::PlayersRecord{}, std::filesystem::path{});
}

} // namespace

RunResult player_command_line(const webshell::App& app, const std::shared_ptr<Session>& session,
                              const RunInputs& inputs) {
  const auto data_dir = app_data_dir(app);
  const StartInputs start{inputs.classic ? inputs.classic_path : inputs.kestrove,
                          inputs.start_message,
                          inputs.client_cert,
                          data_dir,
                          picture_key(session->request),
                          std::nullopt};
  auto own_engine = std::optional<tls::Fingerprint>{};
  if (const auto state = app.state<core::AppState>()) {
    own_engine = own_engine_pin(*state);
  }
  auto with_engine = start;
  with_engine.own_engine = own_engine;
  auto prepared = prepare_start(app, *session, with_engine);
  if (auto* failure = std::get_if<StartFailure>(&prepared)) {
    return std::move(*failure);
  }
  if (auto* end = std::get_if<StartEnd>(&prepared)) {
    // "That's the computer you're on." ends the session in error; a disconnect does not.
    return player::Outcome{end->error ? player::OutcomeKind::lost : player::OutcomeKind::normal,
                           end->message, false, player::BreakReason::none};
  }
  const auto& ready = std::get<PreparedStart>(prepared);
  const auto generation = session->generation.fetch_add(1) + 1;

  auto prefs = prefs_for_host(app, session->request);
  const auto replayed = session->quality_change.with(
      [&](const std::optional<QualityChange>& change) -> std::optional<shell::Picture> {
        if (change && change->generation == generation && !change->live) {
          return change->picture;
        }
        return std::nullopt;
      });
  if (replayed) {
    prefs.use_picture(*replayed);
  }

  const auto players = players_of(app);
  const auto capabilities = players::startup_check(*players, inputs.classic);
  session->player_caps.set(capabilities);

  player::CommandLineInputs line_inputs;
  line_inputs.address = ready.endpoint.address;
  line_inputs.https_port = ready.endpoint.https_port;
  line_inputs.http_port = ready.endpoint.http_port;
  line_inputs.app = ready.pairing.app;
  line_inputs.identity_dir = player::identity_dir(*data_dir);
  line_inputs.server_cert = ready.host_cert;
  line_inputs.host_name = ready.host_name;
  line_inputs.prefs = prefs;
  line_inputs.native_fps = session->picture_limits.get().native_fps;
  line_inputs.host_offers_mic = session->host_offers_mic;
  line_inputs.capabilities = capabilities;
  line_inputs.classic_capabilities = players->capabilities(true);
  line_inputs.classic = inputs.classic;
  line_inputs.entry = std::string{entry_word(session->request.entry)};
  auto line = player::build_command_line(line_inputs);
  if (line.mic_notice) {
    player::tell_mic_notice(app, line_inputs, *line.mic_notice);
  }
  session->marks_flag = line.flags.marks;
  session->own_inputs_flag = line.flags.own_inputs;
  session->clip_editor_flag = line.flags.clip_editor;
  session->live_quality = line.flags.live_quality;
  session->committed_picture.set(prefs.default_picture());

  logging::Logger{"session"}.info(
      log_head(*session) + "playing " + ready.host_name + " in " +
      (inputs.classic ? "the classic player" : "Kestrove Player") + " via " +
      std::string{player::route_label(ready.endpoint.kind)});

  // The watch only makes sense when the classic player could take over.
  std::optional<std::chrono::steady_clock::duration> watch;
  if (prefs.choice == "auto" && !inputs.classic && inputs.classic_path &&
      has_stats_option(line.arguments)) {
    watch = picture_watch;
  }
  player::RunContext context{.program = *start.executable,
                             .arguments = line.arguments,
                             .picture_watch = watch,
                             .session = session,
                             .app = app,
                             .route = ready.endpoint.kind,
                             .classic = inputs.classic,
                             .host_prefs = prefs,
                             .generation = generation,
                             .marks = line.flags.marks,
                             .own_inputs = line.flags.own_inputs,
                             .clip_editor = line.flags.clip_editor,
                             .clip_edits = player::clip_edits_folder(line_inputs.identity_dir, inputs.classic),
                             .host_name = ready.host_name};

  player::Outcome outcome;
  if (session->is_cancelled()) {
    outcome = player::Outcome{player::OutcomeKind::normal, "Disconnected.", false,
                              player::BreakReason::none};
  } else {
    outcome = player::run(std::move(context));
  }

  session->marks_flag = false;
  session->own_inputs_flag = false;
  const bool quality_pending = session->quality_change.get().has_value();
  update_card(app, *session, [&](ConnectStatus& card) {
    card.marks = nullptr;
    card.inputs = nullptr;
    if (!quality_pending) {
      card.picture = nullptr;
    }
  });
  return outcome;
}

PlayResult play(const webshell::App& app, const std::shared_ptr<Session>& session,
                const PlayerIdentity& identity) {
  if (session->starting.exchange(true)) {
    return StartFailure{reason_start, "Kestrove Player is already starting."};
  }
  session->picture_changed = false;
  const logging::Logger log{"session"};
  const auto head = log_head(*session);

  const auto players = players_of(app);
  const auto prefs = prefs_for_host(app, session->request);
  const bool classic_installed = identity.classic.has_value();
  if (identity.kestrove && prefs.choice != "classic") {
    players::startup_check(*players, false);
  } else if (identity.classic) {
    players::startup_check(*players, true);
  }
  const bool wants_mic = prefs.mic && session->host_offers_mic;
  if (wants_mic && identity.kestrove && classic_installed &&
      !player::Capabilities::has_mic(players->capabilities(false))) {
    players::startup_check(*players, true);
  }
  const auto choice = players->choose(identity.kestrove, identity.classic, prefs.choice,
                                      prefs.codec, session->encoder_caps.get(), wants_mic);
  if (!choice) {
    session->starting = false;
    return StartFailure{reason_missing, "Kestrove Player isn't installed next to the app."};
  }
  if (choice->classic && choice->why) {
    log.info(head + "the classic player plays this stream (" + *choice->why + ")");
  }
  // Only under Auto with the classic player there may a broken new player be replaced.
  const bool may_replace = prefs.choice == "auto" && classic_installed;
  bool replaced = false;

  RunInputs inputs{choice->classic, identity.kestrove, identity.classic, first_start,
                   identity.cert_pem};
  RunResult result;
  for (;;) {
    result = player_command_line(app, session, inputs);
    auto* outcome = std::get_if<player::Outcome>(&result);
    if (outcome != nullptr && !inputs.classic && outcome->reason != player::BreakReason::none &&
        may_replace && !replaced && !session->is_cancelled()) {
      const auto how = std::string{switched_text(static_cast<std::uint8_t>(outcome->reason))};
      log.info(head + "Kestrove Player broke (" + how + "); playing again in the classic player");
      report_if_current(app, *session, set_switched(*session, static_cast<std::uint8_t>(outcome->reason)));
      players->count_fall(how);
      const auto record = players->record();
      logging::Logger{"players"}.info("players: Kestrove Player fell back (" + how + "); " +
                                      std::to_string(record.falls) +
                                      " fall(s) on this computer for build " + record.build);
      replaced = true;
      inputs.classic = true;
      inputs.start_message = first_start;
      continue;
    }
    if (outcome != nullptr && !session->is_cancelled()) {
      const bool quality_failed = session->status.with(
          [](const ConnectStatus& card) { return card.quality_error; });
      const auto waiting = change_for(*session, session->generation.load());
      if ((quality_failed && outcome->kind != player::OutcomeKind::normal) || waiting) {
        if (waiting) {
          finish_quality_change(app, *session, *waiting, outcome->message);
        }
        if (wait_for_retry(*session)) {
          inputs.start_message = replay_start;
          continue;
        }
        result = player::Outcome{player::OutcomeKind::normal, "Disconnected.", false,
                                 player::BreakReason::none};
        break;
      }
    }
    if (session->picture_changed.exchange(false) && outcome != nullptr &&
        outcome->kind != player::OutcomeKind::failed && !session->is_cancelled()) {
      log.info(head + "the picture changed; playing again");
      inputs.start_message = replay_start;
      continue;
    }
    break;
  }
  session->starting = false;
  if (auto* failure = std::get_if<StartFailure>(&result)) {
    return std::move(*failure);
  }
  const auto& outcome = std::get<player::Outcome>(result);
  if (outcome.kind == player::OutcomeKind::failed && !session->is_cancelled()) {
    return StartFailure{reason_start, outcome.message};
  }
  return PlayEnd{outcome.kind, outcome.message};
}

} // namespace session
