#pragma once
// The tools bar's hooks in the window: the set-up made once per run, the keys the open bar
// takes, and the Control+Alt+Shift chords that give it tool codes. The update of the bar and
// the commands it hands back are the App's (tools_update, tools_commands).

#include <cstdint>
#include <filesystem>
#include <optional>

#include <WindowShell/WindowShell.h>

#include "kp_app/options.h"
#include "kp_coach/tools.h"
#include "kp_tools/tools_view.h"

namespace kestrove_player::window {

inline constexpr const char* tools_marker_name = "tools-first-run-seen";

tools_view::ToolsSetup tools_setup(const options::Options& options,
                                   const std::optional<std::filesystem::path>& identity_dir);

// The key for the open bar, or none for keys it does not take.
std::optional<kp_coach::tools::Key> tools_key(const macsim::shell::window_event::KeyboardInput& key);

// The tool code of a physical key (USB HID usage) pressed with Control, Alt and Shift.
std::optional<std::uint8_t> tool_chord(std::uint32_t scan_code);

// The shell's modifier bits that make a chord.
inline constexpr std::uint32_t chord_modifiers = 0x4 | 0x20 | 0x100;

} // namespace kestrove_player::window
