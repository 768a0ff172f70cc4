#pragma once
// The temporary copies made for the app's clip editor during a run, removed on every exit.

#include <filesystem>

namespace kestrove_player::session_tools {

void remember_edit_file(const std::filesystem::path& path);
// Takes the list under its lock and deletes each file; errors are ignored.
void remove_edit_files();

} // namespace kestrove_player::session_tools
