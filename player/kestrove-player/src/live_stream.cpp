#include "live_stream.h"

#include <cstdio>
#include <cstdlib>

namespace kestrove_player::live {

session::Applied Stream::apply_prefs(const session::StreamPrefs& prefs) {
  const std::lock_guard lock(p_.budget->mutex);
  p_.budget->set_prefs(prefs);
  const BudgetCaps caps = p_.budget->caps();
  const auto payload = prefs_payload(prefs, caps, p_.launch_goal);
  p_.sends->message(0x5602, payload);
  return applied_rates(prefs, caps);
}

void Stream::stop(bool quit_app) {
  p_.stopping->store(true);
  p_.listener->drop_sender();
  p_.sends->clear();
  p_.surface->stop_input(std::chrono::seconds(1));
  if (p_.connection) {
    p_.connection->stop_internal();
    p_.connection.reset();
  }
  if (p_.frames) p_.frames->stop();
  if (p_.decoder.joinable()) p_.decoder.join();
  p_.surface->set_listener(std::nullopt);
  p_.presenter.reset();
  if (quit_app && p_.http) {
    if (auto done = p_.http->cancel(); !done) {
      const std::string line = "kestrove-player: quitting the host app failed: " + done.error().text() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
}

Stream::~Stream() {
  p_.activity.reset();
  p_.connection.reset();
  if (p_.frames) p_.frames->stop();
  if (p_.decoder.joinable()) p_.decoder.detach();
}

} // namespace kestrove_player::live
