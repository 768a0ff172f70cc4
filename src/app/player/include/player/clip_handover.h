#pragma once
// A player's "clip" line: the clip it fetched for the clip editor, taken over by the app.

#include "player/control_slot.h"
#include "player/run.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace player {

// Where a player started with this identity folder writes the files it hands over: the
// classic player inside its identity folder, Kestrove Player beside it.
std::filesystem::path clip_edits_folder(const std::filesystem::path& identity_dir, bool classic);

// Checks the line and starts the takeover; returns without waiting for the copy.
void on_clip(const RunContext& context, const nlohmann::json& line);

// How the takeover copies the player's file into the player clips folder: none on success,
// else the failure. Tests put a slow one in; an empty function brings the real copy back.
using ClipCopy = std::function<std::optional<std::string>(const std::filesystem::path& from,
                                                          const std::filesystem::path& to)>;
void set_clip_copy(ClipCopy copy);

} // namespace player

namespace clips {

// Tells the player it may delete its file ("clip done <id>"); a failure is only logged.
void send_clip_done(const std::shared_ptr<player::ControlSlot>& slot, const std::string& id);

} // namespace clips
