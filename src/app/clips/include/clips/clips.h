#pragma once
// Clips that a player hands over to the app, kept in the folder "player-clips" of the app's
// data folder for this run only. This first form knows the folder; taking clips in comes with
// the playing code.

#include <filesystem>

namespace clips {

class PlayerClips {
public:
  explicit PlayerClips(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  const std::filesystem::path& folder() const { return m_folder; }

private:
  std::filesystem::path m_folder;
};

} // namespace clips
