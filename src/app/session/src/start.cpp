#include "session/join.h"
#include "session/play.h"

#include "cloud/cloud.h"
#include "webshell/runtime.h"

#include <utility>

namespace session {

bool remember_target(const webshell::App& app, const std::string& computer_id, EntryKind entry,
                     const std::optional<LinkTarget>& link) {
  std::optional<AgainTarget> target;
  if (entry == EntryKind::own || entry == EntryKind::by_friend || entry == EntryKind::id) {
    target = AgainComputer{computer_id, entry};
  } else if (entry == EntryKind::link && link) {
    target = *link;
  }
  const bool remembered = target.has_value();
  if (const auto sessions = app.state<Sessions>()) {
    sessions->again_target.set(std::move(target));
  }
  return remembered;
}

std::optional<std::string> start(const webshell::App& app, StartRequest request,
                                 PlayerIdentity identity, std::optional<LinkTarget> link) {
  // Remembered before the refusal below: Ask again repeats what the person asked for last.
  const bool again = remember_target(app, request.computer_id, request.entry, link);
  const auto sessions = app.state<Sessions>();
  if (!sessions) {
    return "The app isn't ready yet.";
  }
  auto session = sessions->begin(std::move(request), again);
  if (!session) {
    return "You're already playing. Disconnect first.";
  }
  report_if_current(app, *session, session->status.get());
  // The body waits on the host and the player: a blocking worker, never a task thread.
  (void)webshell::runtime::spawn_blocking(
      [app, session, identity = std::move(identity)] { run(app, session, identity); });
  return std::nullopt;
}

std::optional<std::string> connect_again(const webshell::App& app) {
  const auto sessions = app.state<Sessions>();
  if (!sessions) {
    return "There's nothing to ask again.";
  }
  if (sessions->is_playing()) {
    return "You're already playing. Disconnect first.";
  }
  const auto target = sessions->again_target.get();
  if (!target) {
    return "There's nothing to ask again.";
  }
  if (const auto* link = std::get_if<LinkTarget>(&*target)) {
    return join(app, *link);
  }
  const auto& computer = std::get<AgainComputer>(*target);
  if (const auto parts = app.state<BodyParts>(); parts && parts->connect_computer) {
    return parts->connect_computer(app, computer.computer_id, computer.entry);
  }
  return cloud::offline("no cloud client").message;
}

} // namespace session
