#pragma once
// Hosting this computer with the engine in the app's own bundle. The bundle exists only when
// the app runs from "Contents/MacOS" of one; a build tree or a system install has none, and
// then this computer is not hosted by the app. Starting and stopping the engine come with the
// hosting code.

#include <filesystem>
#include <optional>

namespace machost {

// The bundle's "Contents" folder: two levels above the executable, when its folder is named
// "MacOS" and that folder's parent "Contents"; none otherwise.
std::optional<std::filesystem::path> bundle_contents(const std::filesystem::path& executable);

class MacHost {
public:
  explicit MacHost(std::optional<std::filesystem::path> contents) : m_contents(std::move(contents)) {}

  const std::optional<std::filesystem::path>& contents() const { return m_contents; }
  // The bundle holds the engine executable as a regular file.
  bool has_engine() const;

private:
  std::optional<std::filesystem::path> m_contents;
};

} // namespace machost
