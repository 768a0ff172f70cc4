#pragma once
// How tallowfen-link-client ends, as the engine that starts it reads it: the link client
// returns these and the engine's supervisor parks, rejects or restarts it by them, so the two
// programs cannot drift apart on what a number means. Header only: the engine takes nothing
// else of the link protocol.

#include <cstdint>

namespace link_proto {

enum class exit_status_e : std::uint8_t {
  // Done; for `run`, stopped (the engine closed its input, or the stop was asked for).
  ok = 0,
  // The link server did not answer (enrol); worth trying again later.
  unreachable = 1,
  // A usage or configuration error (command line, server URL, key file, engine address):
  // running again unchanged fails the same way, so the supervisor parks until a wake-up.
  configuration = 2,
  // The link server refused this computer, or it was never enrolled: the supervisor shows it
  // as rejected and parks until a new key wakes it.
  refused = 3,
};

constexpr std::uint8_t exit_code(exit_status_e status) {
  return static_cast<std::uint8_t>(status);
}

} // namespace link_proto
