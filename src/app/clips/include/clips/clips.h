#pragma once
// Clips that a player hands over to the app, kept in the folder "player-clips" of the app's
// data folder for this run only (set-up removes the folder at every start), until the page
// saves or discards them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace clips {

inline constexpr std::string_view clip_gone_text = "That clip is no longer here.";

struct PlayerClip {
  std::string id; // lower-case hexadecimal
  std::string host;
  std::optional<std::string> title;
  std::uint64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PlayerClip&) const = default;
};

// "<folder>/<id>.mp4".
std::filesystem::path clip_path(const std::filesystem::path& folder, std::string_view id);

class PlayerClips {
public:
  explicit PlayerClips(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  const std::filesystem::path& folder() const { return m_folder; }

  // A copy of the clip, or "That clip is no longer here.".
  std::variant<PlayerClip, std::string> get(std::string_view id) const;
  // Records the clip under its id, replacing one with the same id.
  void insert(PlayerClip clip);
  // Forgets the clip and deletes its kept file; an unknown id does nothing.
  void discard(std::string_view id);

private:
  std::filesystem::path m_folder;
  mutable std::mutex m_mutex;
  std::map<std::string, PlayerClip, std::less<>> m_clips;
};

} // namespace clips
