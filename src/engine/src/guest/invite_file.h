#pragma once
// The process-wide invite store and its file "brindlow_webrtc_invites.json" beside the
// engine's state file. With the fresh-state flag the store starts empty and is never written.

#include <filesystem>

#include "guest/invite_store.h"

namespace webrtc_invites {

inline constexpr const char* invites_file_name = "brindlow_webrtc_invites.json";

// The process-wide store, loaded from its file on the first call.
invite_store_t& store();

// Writes the process-wide store to its file; true when written (or not to be written).
bool persist();

std::filesystem::path invites_file_path();

// Writes through "<path>.tmp", created owner-only, renamed over the path. Calls are
// serialised: they share that temporary file.
bool save_to_file(invite_store_t& store, const std::filesystem::path& path);

// An unreadable or missing file leaves the store empty.
void load_from_file(invite_store_t& store, const std::filesystem::path& path, time_point_t now);

} // namespace webrtc_invites
