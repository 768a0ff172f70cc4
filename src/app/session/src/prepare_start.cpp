#include "session/browser_reasons.h"
#include "session/player_start.h"
#include "session/sessions.h"


namespace session {

std::variant<PreparedStart, StartFailure, StartEnd> prepare_start(const webshell::App& app,
                                                                  Session& session,
                                                                  const StartInputs& inputs) {
  const StartEnd disconnected{false, "Disconnected."};
  if (!inputs.executable) {
    return StartFailure{reason_missing, "Kestrove Player isn't installed next to the app."};
  }
  const auto slot = session.guest.get();
  if (!slot) {
    return StartFailure{reason_refused, "Not joined."};
  }
  // While the browser view shows, a retry in the player leaves the card as it is.
  if (connect_mode(session) != "browser") {
    const bool quality_pending = session.quality_change.get().has_value();
    update_card(app, session, [&](ConnectStatus& card) {
      card.phase = "connecting";
      card.message = inputs.start_message;
      if (!quality_pending) {
        card.picture = nullptr;
      }
    });
  }
  if (!inputs.data_dir) {
    return StartFailure{reason_cert_save, "No app data folder."};
  }
  const std::string name = computer_name();
  const auto client = session.request.client;
  if (!client) {
    return StartFailure{reason_refused, "The host's computer didn't answer."};
  }
  const bool via_link = session.request.entry == EntryKind::link;
  auto paired = race_ended(session, [client, slot, cert = inputs.client_cert, name, via_link] {
    return pair_player(*client, *slot, cert, name, via_link);
  });
  if (!paired) {
    return disconnected;
  }
  if (auto* failure = std::get_if<StartFailure>(&*paired)) {
    return std::move(*failure);
  }
  auto pairing = std::move(std::get<player::Pairing>(*paired));
  if (auto mismatch = identity_mismatch(session.request.host, pairing)) {
    return std::move(*mismatch);
  }
  const auto endpoints = endpoints_to_probe(pairing, session.request.host);
  if (host_is_this_computer(inputs.own_engine, pairing, session.request.entry)) {
    return StartEnd{true, "That's the computer you're on."};
  }
  const auto host_cert = player::host_cert_path(*inputs.data_dir, inputs.picture_key);
  if (auto failure = store_host_cert(host_cert, pairing.server_cert)) {
    return std::move(*failure);
  }
  auto reach = find_reachable(session, endpoints);
  if (reach.ended) {
    return disconnected;
  }
  if (!reach.chosen) {
    return unreachable_failure();
  }
  session.route.set(std::string(route_word(reach.chosen->kind)));
  std::string host_name = pairing.host_name ? *pairing.host_name
                                             : session.status.with([](const ConnectStatus& card) {
                                                 return card.name;
                                               });
  return PreparedStart{std::move(pairing), std::move(*reach.chosen), host_cert, std::move(host_name)};
}

} // namespace session
