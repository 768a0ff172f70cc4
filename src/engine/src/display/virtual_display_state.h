#pragma once
// The virtual display state file: what the engine holds, written while it holds it, read
// by the next run after a crash. Internal to the virtual display manager.

#include <optional>
#include <string>
#include <string_view>

#include "display/virtual_display.h"

namespace virtual_display::state {

// The file's text: every member, keys in ascending order, two-space indent, UTF-8 as is.
// Never throws: bytes that are not UTF-8 are written as U+FFFD.
std::string to_text(const active_t& active, std::string_view backend);

struct read_t {
  enum class problem_e { none, unreadable, incomplete };
  problem_e problem = problem_e::none;
  std::string reason;        // the JSON reader's description, or "bad guid"
  active_t active;           // from_last_run set
  std::string backend;       // "backend", empty by default
  std::string backend_error; // non-empty when "backend" is present but not a string
};

// Never throws.
read_t from_text(std::string_view text);

// Writes the text through a temporary file beside the path, so that a crash while writing
// leaves the old or the new content. False when it could not be written.
bool write_file(const std::filesystem::path& path, std::string_view text);

} // namespace virtual_display::state
