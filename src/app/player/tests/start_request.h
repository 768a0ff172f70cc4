#pragma once
// The session requests the player tests begin: a computer, its name, how it was entered and a
// share link's host; everything else as a fresh request has it.

#include "session/record.h"

#include <optional>
#include <string>

namespace playertest {

inline session::StartRequest start_request(std::string computer_id, std::string name,
                                           session::EntryKind entry = session::EntryKind::own,
                                           std::optional<std::string> link_host = std::nullopt) {
  session::StartRequest request{};
  request.computer_id = std::move(computer_id);
  request.name = std::move(name);
  request.entry = entry;
  request.link_host = std::move(link_host);
  return request;
}

} // namespace playertest
