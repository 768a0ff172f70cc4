#include "kept_identity.h"

#include "kept_state.h"
#include "support.h"

#include <filesystem>
#include <sstream>
#include <utility>

namespace tp_test {
namespace {

// The identity's settings, as the store's [General] section holds them.
const std::vector<std::string> k_Settings = {"certificate=", "key="};
// The identity's files in a folder.
const std::vector<std::string> k_Files = {"client.pem", "client.key"};
const std::string k_General = "[General]";

std::vector<std::string> linesOf(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> settingLines(const std::string& store)
{
  std::vector<std::string> found(k_Settings.size());
  std::string section = k_General;
  for (const auto& line : linesOf(readFile(store))) {
    if (line.rfind('[', 0) == 0) {
      section = line;
    }
    for (size_t i = 0; i < k_Settings.size(); i++) {
      if (section == k_General && line.rfind(k_Settings[i], 0) == 0) {
        found[i] = line;
      }
    }
  }
  return found;
}

// The store with the lines at the head of its [General] section, which comes first.
std::string withLines(const std::string& store, const std::vector<std::string>& lines)
{
  std::string added;
  for (const auto& line : lines) {
    added += line + "\n";
  }
  const std::vector<std::string> old = linesOf(store);
  std::string text;
  bool placed = false;
  for (const auto& line : old) {
    text += line + "\n";
    if (!placed && line == k_General) {
      text += added;
      placed = true;
    }
  }
  return placed ? text : k_General + "\n" + added + (old.empty() ? "" : "\n" + text);
}

std::vector<test::kept_file_t> keptFiles(const TempDir& dir)
{
  return {{"certificate", dir.file("certificate")}, {"key", dir.file("key")}};
}

} // namespace

KeptIdentity::KeptIdentity(Place place, std::string path) : m_Place(place), m_Path(std::move(path))
{
  if (!found().empty()) {
    m_Found = true;
    return;
  }
  m_Set = test::nth_kept_set(m_Place == Place::Store ? "player-settings-identity" : "player-identity-folder", "");
  const TempDir dir;
  const auto files = keptFiles(dir);
  if (test::take_kept(m_Set, files)) {
    give({readFile(files[0].path), readFile(files[1].path)});
    m_Found = true;
  }
}

KeptIdentity::~KeptIdentity()
{
  const std::vector<std::string> texts = found();
  if (m_Found || texts.empty()) {
    return;
  }
  const TempDir dir;
  const auto files = keptFiles(dir);
  for (size_t i = 0; i < files.size(); i++) {
    writeFile(files[i].path, texts[i]);
  }
  test::keep(m_Set, files);
}

std::vector<std::string> KeptIdentity::found() const
{
  std::vector<std::string> texts;
  if (m_Place == Place::Store) {
    texts = settingLines(m_Path);
  } else {
    for (const auto& name : k_Files) {
      texts.push_back(readFile(m_Path + "/" + name));
    }
  }
  for (const auto& text : texts) {
    if (text.empty()) {
      return {};
    }
  }
  return texts;
}

void KeptIdentity::give(const std::vector<std::string>& texts) const
{
  if (m_Place == Place::Store) {
    std::filesystem::create_directories(std::filesystem::path(m_Path).parent_path());
    writeFile(m_Path, withLines(readFile(m_Path), texts));
    return;
  }
  std::filesystem::create_directories(m_Path);
  for (size_t i = 0; i < k_Files.size(); i++) {
    writeFile(m_Path + "/" + k_Files[i], texts[i]);
  }
  // The key stays the owner's, as the player writes it.
  std::filesystem::permissions(m_Path + "/" + k_Files[1],
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

} // namespace tp_test
