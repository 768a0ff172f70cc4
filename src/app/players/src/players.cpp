#include "players/players.h"

#include "core/files.h"
#include "core/json_value.h"
#include "logging/logging.h"
#include "player/probe.h"
#include "webshell/runtime.h"

#include "SystemTools/SystemTools.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace players {
namespace {

const logging::Logger logger{"players"};

core::WaitClock& limit_clock(const CheckSettings& settings) {
  return settings.clock != nullptr ? *settings.clock : core::WaitClock::steady();
}

constexpr std::string_view kestrove_bundle_path =
    "../Helpers/Kestrove Player.app/Contents/MacOS/Kestrove Player";
constexpr std::string_view classic_bundle_path =
    "../Helpers/Tallowfen Player.app/Contents/MacOS/Tallowfen Player";

std::optional<std::filesystem::path> regular_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    return path;
  }
  return std::nullopt;
}

bool holds(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string{text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1)};
}

// The reason the new player's answer fails its check; none when it passes.
std::optional<std::string> judge(const std::optional<player::Capabilities>& answer) {
  if (!answer) {
    return "Kestrove Player didn't answer its startup check";
  }
  if (!holds(answer->commands, "stream")) {
    return "This Kestrove Player can't stream yet";
  }
  if (!answer->decoders || !answer->display) {
    return "Kestrove Player couldn't check this computer's video";
  }
  for (const auto& [codec, caps] : *answer->decoders) {
    if (caps.yuv420) {
      return std::nullopt;
    }
  }
  return "Kestrove Player found no video decoder on this computer";
}

std::optional<player::Capabilities> check_kestrove(Players& players) {
  const auto path = player_path(false);
  if (!path) {
    return std::nullopt;
  }
  std::string build;
  webshell::runtime::spawn_blocking([&] { build = file_sha256(*path); }).wait();
  const auto machine = machine_text(players.settings().sysctl);

  auto record = players.record();
  if (record.build != build) {
    record.build = build;
    record.falls = 0;
    record.last_fall.reset();
  }
  const auto key = build + " | " + machine;
  std::optional<player::Capabilities> answer;
  std::optional<std::string> failure;
  if (key == record.check_key && record.check_failed) {
    logger.info("players: Kestrove Player failed its check on this computer before (" +
                *record.check_failed + "); the classic player plays");
    failure = record.check_failed;
  } else {
    answer = player::probe_capabilities(*path, players.settings().kestrove_limit,
                                        limit_clock(players.settings()));
    failure = judge(answer);
    if (failure) {
      logger.info("players: Kestrove Player failed its startup check (" + *failure + ") on " +
                  key);
      answer.reset();
    } else {
      logger.info("players: Kestrove Player passed its startup check on " + key);
    }
  }
  record.check_key = key;
  record.check_failed = failure;
  players.replace_record(record);
  players.save(record);
  return answer;
}

std::optional<player::Capabilities> check_classic(const Players& players) {
  const auto path = player_path(true);
  if (!path) {
    return std::nullopt;
  }
  auto answer = player::probe_capabilities(*path, players.settings().classic_limit,
                                           limit_clock(players.settings()));
  if (!answer) {
    logger.info("players: the classic player has no capabilities command (an older one)");
    return std::nullopt;
  }
  logger.info("players: classic player " + answer->tallowfen_version + " (protocol revision " +
              std::to_string(answer->protocol_revision) + ", caps " + answer->tfcaps + ")");
  return answer;
}

// Whether the new player decodes what this choice of codec needs.
bool decodes(const player::Capabilities& caps, std::string_view codec,
             const player::HostEncoderCaps& host) {
  if (!caps.decoders) {
    return false;
  }
  auto yuv420 = [&](std::string_view word) {
    const auto it = caps.decoders->find(std::string{word});
    return it != caps.decoders->end() && it->second.yuv420;
  };
  if (codec == "h264" || codec == "hevc" || codec == "av1") {
    return yuv420(codec);
  }
  for (std::size_t i = 0; i < player::codec_words.size(); ++i) {
    if ((!host.codecs || (*host.codecs)[i]) && yuv420(player::codec_words[i])) {
      return true;
    }
  }
  return false;
}

std::string codec_name(std::string_view codec) {
  if (codec == "av1") {
    return "AV1";
  }
  if (codec == "hevc") {
    return "HEVC";
  }
  return "H.264";
}

} // namespace

PlayersRecord parse_players_record(std::string_view text) {
  namespace json = core::json;
  const auto value = json::parse(text);
  const auto* object = value ? value->object() : nullptr;
  if (object == nullptr) {
    return {};
  }
  PlayersRecord record;
  bool duplicate = false;
  bool broken = false;
  auto text_of = [&](std::string_view name, std::string& out) {
    if (const auto* member = json::find_once(*object, name, duplicate)) {
      if (const auto* s = member->string()) {
        out = *s;
      } else {
        broken = true;
      }
    }
  };
  auto optional_text = [&](std::string_view name, std::optional<std::string>& out) {
    if (const auto* member = json::find_once(*object, name, duplicate); member && !member->is_null()) {
      if (const auto* s = member->string()) {
        out = *s;
      } else {
        broken = true;
      }
    }
  };
  text_of("check_key", record.check_key);
  optional_text("check_failed", record.check_failed);
  text_of("build", record.build);
  if (const auto* falls = json::find_once(*object, "falls", duplicate)) {
    if (auto n = falls->unsigned_number(UINT32_MAX)) {
      record.falls = static_cast<std::uint32_t>(*n);
    } else {
      broken = true;
    }
  }
  optional_text("last_fall", record.last_fall);
  if (duplicate || broken) {
    return {};
  }
  return record;
}

PlayersRecord load_players_record(const std::filesystem::path& path) {
  const auto text = core::read_file(path);
  return text ? parse_players_record(*text) : PlayersRecord{};
}

std::string players_record_text(const PlayersRecord& record) {
  // Written by hand so the keys keep the record's order.
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text).dump() : std::string{"null"};
  };
  return "{\n  \"check_key\": " + nlohmann::json(record.check_key).dump() +
         ",\n  \"check_failed\": " + optional_text(record.check_failed) +
         ",\n  \"build\": " + nlohmann::json(record.build).dump() +
         ",\n  \"falls\": " + std::to_string(record.falls) +
         ",\n  \"last_fall\": " + optional_text(record.last_fall) + "\n}";
}

std::optional<std::filesystem::path> player_path(bool classic, const std::string& executable) {
  if (const char* override = std::getenv(classic ? "TALLOWFEN_PLAYER" : "KESTROVE_PLAYER")) {
    return regular_file(override);
  }
  if (executable.empty()) {
    return std::nullopt;
  }
  const auto folder = std::filesystem::path{executable}.parent_path();
  if (folder.empty()) {
    return std::nullopt;
  }
  return regular_file(folder / (classic ? classic_bundle_path : kestrove_bundle_path));
}

std::optional<std::filesystem::path> player_path(bool classic) {
  return player_path(classic, webshell::executable_path());
}

std::filesystem::path CheckSettings::default_sysctl() {
  return macsim_system_tool("/usr/sbin/sysctl");
}

PlayersRecord Players::record() const {
  std::lock_guard lock(m_lock);
  return m_record;
}

void Players::replace_record(PlayersRecord record) {
  std::lock_guard lock(m_lock);
  m_record = std::move(record);
}

bool Players::check_finished(bool classic) const {
  std::lock_guard lock(m_lock);
  return cell(classic).filled;
}

std::optional<player::Capabilities> Players::capabilities(bool classic) const {
  std::lock_guard lock(m_lock);
  return cell(classic).value;
}

std::optional<Choice> Players::choose(const std::optional<std::filesystem::path>& kestrove,
                                      const std::optional<std::filesystem::path>& classic,
                                      std::string_view choice, std::string_view codec,
                                      const player::HostEncoderCaps& host, bool wants_mic) const {
  std::lock_guard lock(m_lock);
  if (!kestrove) {
    return classic ? std::optional<Choice>{Choice{std::nullopt, true}} : std::nullopt;
  }
  const Choice new_player{std::nullopt, false};
  if (!classic) {
    return new_player;
  }
  if (choice == "classic") {
    return Choice{std::nullopt, true};
  }
  if (choice == "kestrove" || !m_kestrove.filled) {
    return new_player;
  }
  const auto& caps = m_kestrove.value;
  if (!caps) {
    return Choice{m_record.check_failed.value_or("Kestrove Player didn't answer its startup check"),
                  true};
  }
  if (m_record.falls >= 2) {
    return Choice{"Kestrove Player stopped " + std::to_string(m_record.falls) +
                      " times on this computer",
                  true};
  }
  if (!decodes(*caps, codec, host)) {
    const bool named = codec == "h264" || codec == "hevc" || codec == "av1";
    return Choice{named ? "Kestrove Player can't decode " + codec_name(codec) + " on this computer"
                        : std::string{"Kestrove Player can't decode the host's video on this computer"},
                  true};
  }
  if (wants_mic && !player::Capabilities::has_mic(caps) && m_classic.filled &&
      player::Capabilities::has_mic(m_classic.value)) {
    return Choice{"Kestrove Player can't send your microphone yet", true};
  }
  return new_player;
}

void Players::save(const PlayersRecord& record) const {
  // Through a temporary file renamed over the old one: a crash mid-write keeps the old record
  // (and its count of breaks) whole.
  if (const auto error = core::replace_file(m_path, players_record_text(record))) {
    logger.warn("players: couldn't save " + m_path.string() + " (" + error.message() + ")");
  }
}

void Players::count_fall(const std::string& reason) {
  PlayersRecord copy;
  {
    std::lock_guard lock(m_lock);
    m_record.falls += 1;
    m_record.last_fall = reason;
    copy = m_record;
  }
  save(copy);
}

std::optional<Kind> Players::check_player(std::string_view choice, std::string_view codec) const {
  const auto chosen = choose(player_path(false), player_path(true), choice, codec, {}, false);
  if (!chosen) {
    return std::nullopt;
  }
  return chosen->classic ? Kind::classic : Kind::kestrove;
}

bool Players::installed(Kind kind) const {
  return player_path(kind == Kind::classic).has_value();
}

bool Players::check_passed(Kind kind) const {
  std::lock_guard lock(m_lock);
  const auto& checked = cell(kind == Kind::classic);
  return checked.filled && checked.value.has_value();
}

std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return {};
  }
  std::array<char, 1 << 16> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      return {};
    }
  }
  if (in.bad()) {
    return {};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string machine_text(const std::filesystem::path& sysctl) {
  const auto output = player::program_output(
      sysctl, {"-n", "hw.model", "machdep.cpu.brand_string", "kern.osversion"});
  if (!output) {
    return {};
  }
  std::string joined;
  std::size_t start = 0;
  while (start <= output->size()) {
    auto end = output->find('\n', start);
    if (end == std::string::npos) {
      end = output->size();
    }
    const auto line = trimmed(std::string_view{*output}.substr(start, end - start));
    if (!line.empty()) {
      joined += joined.empty() ? line : " \u00b7 " + line;
    }
    start = end + 1;
  }
  return joined;
}

std::optional<player::Capabilities> startup_check(Players& players, bool classic) {
  auto& cell = players.cell(classic);
  std::lock_guard once(cell.once);
  {
    std::lock_guard lock(players.m_lock);
    if (cell.filled) {
      return cell.value;
    }
  }
  std::optional<player::Capabilities> answer;
  if (classic) {
    answer = check_classic(players);
  } else {
    answer = check_kestrove(players);
  }
  std::lock_guard lock(players.m_lock);
  cell.filled = true;
  cell.value = answer;
  return answer;
}

std::optional<player::Capabilities> startup_check(const webshell::App& app, Kind kind) {
  const auto players = app.state<Players>();
  if (!players) {
    return std::nullopt;
  }
  return startup_check(*players, kind == Kind::classic);
}

ShellView shell_view(const Players& players, std::string_view choice, std::string_view codec,
                     const std::optional<std::filesystem::path>& kestrove,
                     const std::optional<std::filesystem::path>& classic) {
  ShellView view;
  view.installed = kestrove || classic;
  nlohmann::json plays = nullptr;
  nlohmann::json why = nullptr;
  std::optional<bool> playing_classic;
  // Under Auto with both players found, nothing is decided while the new player's check runs.
  if (!(choice == "auto" && kestrove && classic && !players.check_finished(false))) {
    if (const auto chosen = players.choose(kestrove, classic, choice, codec, {}, false)) {
      playing_classic = chosen->classic;
      plays = chosen->classic ? "classic" : "kestrove";
      if (chosen->why) {
        why = *chosen->why;
      }
    }
  }
  auto mic = [&](bool classic_kind) -> nlohmann::json {
    if (!players.check_finished(classic_kind)) {
      return nullptr;
    }
    return player::Capabilities::has_mic(players.capabilities(classic_kind));
  };
  view.players = {{"kestrove", kestrove.has_value()}, {"classic", classic.has_value()},
                  {"plays", plays},     {"why", why},
                  {"kestrove_mic", mic(false)}, {"classic_mic", mic(true)}};
  std::optional<player::Capabilities> caps;
  if (playing_classic && players.check_finished(*playing_classic)) {
    caps = players.capabilities(*playing_classic);
  }
  view.options = player::advanced_options({}, caps);
  view.options["screen"] = player::screen_options(caps);
  return view;
}

void check_at_start(Players& players, const StartHooks& hooks) {
  const auto [choice, codec] =
      hooks.choice_and_codec ? hooks.choice_and_codec() : std::pair<std::string, std::string>{};
  startup_check(players, false);
  const auto chosen =
      players.choose(player_path(false), player_path(true), choice, codec, {}, false);
  if (chosen && chosen->classic) {
    startup_check(players, true);
  }
  if (hooks.push) {
    hooks.push();
  }
}

void check_at_start(const webshell::App& app, const StartHooks& hooks) {
  if (const auto players = app.state<Players>()) {
    check_at_start(*players, hooks);
  }
}

} // namespace players
