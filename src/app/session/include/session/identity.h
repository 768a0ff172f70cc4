#pragma once
// Whether this computer can play in a player, and the new player's identity: the client
// certificate the host pairs for the guest. And the name this computer's user shows to hosts.

#include "webshell/app.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace session {

enum class Availability : std::uint8_t { ready = 0, off = 1, missing = 2, no_identity = 3 };

struct PlayerIdentity {
  Availability availability = Availability::no_identity;
  std::string cert_pem;                // ready only
  std::optional<std::string> sha256;   // when the text holds a readable certificate
  std::optional<std::filesystem::path> kestrove;
  std::optional<std::filesystem::path> classic;
};

// Asks the installed players, the preferred one first, for the shared identity. Blocks.
PlayerIdentity player_identity(const webshell::App& app);

// USERNAME, else USER, cut to 32 characters; "Me" when nothing but white space is left.
std::string display_name();

} // namespace session
