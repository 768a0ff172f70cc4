#pragma once
// What the status handlers make of a player's lines before they touch the card: the
// statistics block and its readout texts, the marks row's people, the own-inputs block, and
// the reading of a quality choice the player reports.

#include "session/record.h"
#include "shell/player_prefs.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace player {

// The card's `stats` from a `stats` line (missing or ill-typed members fall back to null).
nlohmann::json stats_json(const nlohmann::json& line);
// "1080p60 · 23 Mbps · HEVC": none without a positive width and height.
std::optional<std::string> now_text(const nlohmann::json& stats,
                                    const std::optional<std::string>& codec);
// "Limited to 900p · this screen (…)" when the stream runs below the chosen picture for a
// reason the player names; none otherwise.
std::optional<std::string> limited_text(const shell::Picture& choice, std::uint32_t native_height,
                                        std::uint32_t native_fps, const nlohmann::json& stats);
// The number a resolution or rate word stands for: "auto" the player's target, "native" the
// host's value (else as "auto"), digits (one leading "+") themselves; none when unknown.
std::optional<std::uint64_t> chosen_value(std::string_view word, std::uint64_t native,
                                          const nlohmann::json& target);
// One person of the marks row; none without an unsigned `id`.
std::optional<nlohmann::json> marks_person(const nlohmann::json& entry);
// The card's `marks` from a `marks` line: null unless marks are available.
nlohmann::json marks_json(const nlohmann::json& line);
// The card's `inputs` from the new player's `inputs` line, or the classic player's
// `input_rights` line: null unless one kind of input is granted.
nlohmann::json inputs_json(const nlohmann::json& line);
nlohmann::json input_rights_json(const nlohmann::json& line);

// A `prefs` line that carries no applied quality choice.
struct NotApplied {
  bool operator==(const NotApplied&) const = default;
};
// The picture a `prefs` line says the player applied over `current`, or why it can't be read.
using Applied = std::variant<NotApplied, shell::Picture, std::string>;
Applied applied_picture(const shell::Picture& current, const nlohmann::json& line);

// 0 "auto", 4294967295 "native", anything else its digits.
std::string choice_word(std::uint64_t number);

} // namespace player

namespace session {

// How a line answers a pending quality change: none on success, else the failure text.
struct QualityAnswer {
  std::optional<std::string> error;
  bool operator==(const QualityAnswer&) const = default;
};
// None when `line` doesn't answer `pending` for the run numbered `generation`.
std::optional<QualityAnswer> quality_answer(const QualityChange& pending, std::uint64_t generation,
                                            const nlohmann::json& line);

} // namespace session
