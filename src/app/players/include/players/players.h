#pragma once
// The players the app starts to play: the record of their startup check ("players.json" in
// the folder "player" of the app's data folder). This first form keeps the record and its
// file; finding the players and checking them come with the playing code.

#include "webshell/app.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace players {

struct PlayersRecord {
  std::string check_key;
  std::optional<std::string> check_failed;
  std::string build;
  std::uint32_t falls = 0;
  std::optional<std::string> last_fall;
  bool operator==(const PlayersRecord&) const = default;
};

// The record of a file's text: all defaults for anything that is not the record.
PlayersRecord parse_players_record(std::string_view text);
// All defaults for a missing or unreadable file; the file is never written here.
PlayersRecord load_players_record(const std::filesystem::path& path);

// The two players: the second player and the classic one.
enum class Kind { kestrove, classic };

class Players {
public:
  Players(PlayersRecord record, std::filesystem::path path)
      : m_record(std::move(record)), m_path(std::move(path)) {}
  const PlayersRecord& record() const { return m_record; }
  const std::filesystem::path& path() const { return m_path; }

  // The player that plays with this choice and codec: none while no player is found.
  std::optional<Kind> check_player(std::string_view /*choice*/, std::string_view /*codec*/) const {
    return std::nullopt;
  }
  bool installed(Kind) const { return false; }
  // Whether that player's startup check completed successfully.
  bool check_passed(Kind) const { return false; }

private:
  PlayersRecord m_record;
  std::filesystem::path m_path;
};

// The players' check at start: no player is looked for yet, so it ends at once.
void startup_check(const webshell::App& app);
// One player's startup check, for a player that is found; none is yet.
void startup_check(const webshell::App& app, Kind kind);

} // namespace players
