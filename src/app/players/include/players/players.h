#pragma once
// The two players the app plays with: where they are, their once-per-run startup checks,
// which one plays, and the record of the new player's checks and breaks ("players.json" in
// the folder "player" of the app's data folder).

#include "player/capabilities.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace core {
class WaitClock;
}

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
// The file's text: indented JSON, the keys in the record's order.
std::string players_record_text(const PlayersRecord& record);

// The two players: the new player and the classic one.
enum class Kind { kestrove, classic };

// A player's executable: the override variable when it is set (KESTROVE_PLAYER,
// TALLOWFEN_PLAYER), else the bundle path beside the running executable; present only when it
// is an existing regular file.
std::optional<std::filesystem::path> player_path(bool classic);
// The same for a given running executable (empty: unknown).
std::optional<std::filesystem::path> player_path(bool classic, const std::string& executable);

// What the checks run with: the probes' time limits and the machine-description tool.
struct CheckSettings {
  std::chrono::nanoseconds kestrove_limit = std::chrono::seconds(3) + std::chrono::nanoseconds(500'000'000);
  std::chrono::nanoseconds classic_limit = std::chrono::seconds(5);
  std::filesystem::path sysctl = default_sysctl();
  core::WaitClock* clock = nullptr; // what the limits go by; none: the steady clock
  static std::filesystem::path default_sysctl();
};

// Which player plays and, when the classic one plays because the new one can't, why.
struct Choice {
  std::optional<std::string> why;
  bool classic = false;
  bool operator==(const Choice&) const = default;
};

class Players {
public:
  Players(PlayersRecord record, std::filesystem::path path, CheckSettings settings = {})
      : m_record(std::move(record)), m_path(std::move(path)), m_settings(std::move(settings)) {}

  const std::filesystem::path& path() const { return m_path; }
  const CheckSettings& settings() const { return m_settings; }
  PlayersRecord record() const;
  void replace_record(PlayersRecord record);

  // Whether that kind's startup check has finished, and its capabilities (none while it runs,
  // and when the player is missing, failed or was skipped).
  bool check_finished(bool classic) const;
  std::optional<player::Capabilities> capabilities(bool classic) const;

  // The player that plays: none when neither is installed.
  std::optional<Choice> choose(const std::optional<std::filesystem::path>& kestrove,
                               const std::optional<std::filesystem::path>& classic,
                               std::string_view choice, std::string_view codec,
                               const player::HostEncoderCaps& host, bool wants_mic) const;

  // Writes the record to `path()` (through a temporary file renamed over it); a failure is
  // only logged.
  void save(const PlayersRecord& record) const;
  // One break of the new player during a session: counts it, keeps the reason and saves.
  void count_fall(const std::string& reason);

  // The shapes the preference commands ask about, by the preferences' choice and codec.
  std::optional<Kind> check_player(std::string_view choice, std::string_view codec) const;
  bool installed(Kind kind) const;
  bool check_passed(Kind kind) const;

private:
  friend std::optional<player::Capabilities> startup_check(Players& players, bool classic);

  struct Cell {
    std::mutex once; // held by the caller running the check; later callers wait on it
    bool filled = false;
    std::optional<player::Capabilities> value;
  };
  Cell& cell(bool classic) { return classic ? m_classic : m_kestrove; }
  const Cell& cell(bool classic) const { return classic ? m_classic : m_kestrove; }

  mutable std::mutex m_lock; // the record and both cells' contents
  PlayersRecord m_record;
  std::filesystem::path m_path;
  CheckSettings m_settings;
  Cell m_kestrove;
  Cell m_classic;
};

// The file's SHA-256 as 64 lower-case hexadecimal digits; empty when it can't be read.
std::string file_sha256(const std::filesystem::path& path);
// The machine text: the tool's output lines, trimmed, empty ones dropped, joined by " · ";
// empty when the tool can't be run.
std::string machine_text(const std::filesystem::path& sysctl);

// That kind's startup check: the first caller in this run runs it, later callers wait for it
// and get the same answer.
std::optional<player::Capabilities> startup_check(Players& players, bool classic);
// The same for the app's player state; a kind's check by the preferences' player kind.
std::optional<player::Capabilities> startup_check(const webshell::App& app, Kind kind);

// What the shell state shows of the players: `player_installed`, `players` (kestrove,
// classic, plays, why, kestrove_mic, classic_mic) and `player_options` (the picture options
// the playing player's checked capabilities allow, with `screen`).
struct ShellView {
  bool installed = false;
  nlohmann::json players;
  nlohmann::json options;
};
ShellView shell_view(const Players& players, std::string_view choice, std::string_view codec,
                     const std::optional<std::filesystem::path>& kestrove,
                     const std::optional<std::filesystem::path>& classic);

// What the start-up check needs of the shell, which lies above this module: the preferences'
// player `choice` and `codec`, and the push of the shell state.
struct StartHooks {
  std::function<std::pair<std::string, std::string>()> choice_and_codec;
  std::function<void()> push;
};

// At set-up: checks the new player, the classic one too when it plays by default, then pushes
// the shell state.
void check_at_start(const webshell::App& app, const StartHooks& hooks);
// The same on a given state (tests).
void check_at_start(Players& players, const StartHooks& hooks);

} // namespace players
