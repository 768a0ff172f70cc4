#include "session/identity.h"

#include "core/child_process.h"
#include "core/files.h"
#include "logging/logging.h"
#include "players/players.h"
#include "session/player_start.h"
#include "shell/shell.h"
#include "tls/fingerprint.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <variant>

namespace session {
namespace {

// A player that hangs while making its identity must not hold the session forever.
constexpr std::chrono::seconds identity_limit{60};

// The certificate text, or why there is none.
std::variant<std::string, std::string> ask_player(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder) {
  const auto run = core::run_collect(program, {"identity", "--identity-dir", folder.string()},
                                     core::ChildProcess::clock::now() + identity_limit);
  if (run.start_error) {
    return std::variant<std::string, std::string>{
        std::in_place_index<1>, "Kestrove Player didn't start (" + *run.start_error + ")."};
  }
  if (!run.status || !run.status->success()) {
    return std::variant<std::string, std::string>{std::in_place_index<1>,
                                                  "Kestrove Player couldn't create its identity."};
  }
  std::filesystem::path cert_file = folder / "client.pem";
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_object() && value.value("event", nlohmann::json()) == "identity") {
      if (const auto cert = value.find("cert"); cert != value.end() && cert->is_string()) {
        cert_file = cert->get<std::string>();
      }
      break;
    }
  }
  auto text = core::read_file(cert_file);
  if (!text) {
    return std::variant<std::string, std::string>{std::in_place_index<1>,
                                                  "Kestrove Player's certificate is missing."};
  }
  return std::variant<std::string, std::string>{std::in_place_index<0>, std::move(*text)};
}

} // namespace

PlayerIdentity player_identity(const webshell::App& app) {
  PlayerIdentity answer;
  const auto shell = app.state<shell::Shell>();
  const auto prefs = shell ? shell->player_prefs() : shell::PlayerPrefs{};
  if (!prefs.enabled) {
    answer.availability = Availability::off;
    return answer;
  }
  answer.kestrove = players::player_path(false);
  answer.classic = players::player_path(true);
  if (!answer.kestrove && !answer.classic) {
    answer.availability = Availability::missing;
    return answer;
  }
  const auto data_dir = app_data_dir(app);
  if (!data_dir) {
    return answer;
  }
  const auto folder = player::identity_dir(*data_dir);
  const bool classic_first = prefs.choice == "classic";
  for (const auto& program : classic_first ? std::array{answer.classic, answer.kestrove}
                                           : std::array{answer.kestrove, answer.classic}) {
    if (!program) {
      continue;
    }
    auto asked = ask_player(*program, folder);
    if (auto* why = std::get_if<1>(&asked)) {
      logging::Logger{"player"}.warn("player: identity unavailable from " + program->string() +
                                     " (" + *why + ")");
      continue;
    }
    answer.cert_pem = std::move(std::get<0>(asked));
    if (const auto fingerprint = tls::pem_fingerprint(answer.cert_pem)) {
      answer.sha256 = tls::to_hex(*fingerprint);
    }
    answer.availability = Availability::ready;
    return answer;
  }
  return answer;
}

std::string display_name() {
  const char* value = std::getenv("USERNAME");
  if (value == nullptr) {
    value = std::getenv("USER");
  }
  std::string name = value != nullptr ? value : "";
  // Cut after 32 Unicode scalar values: count the bytes that start one.
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0U) != 0x80U && count++ == 32) {
      name.resize(i);
      break;
    }
  }
  if (name.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return "Me";
  }
  return name;
}

} // namespace session
