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
const std::string k_General = "[General]";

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

KeptIdentity::KeptIdentity(Place place, std::string path)
{
  if (place == Place::Folder) {
    m_Folder.emplace(test::nth_kept_set("player-identity-folder", ""),
                     std::vector<test::kept_file_t>{{"client.pem", path + "/client.pem"}, {"client.key", path + "/client.key"}});
    return;
  }
  m_Store = std::move(path);
  if (!found().empty()) {
    m_Found = true;
    return;
  }
  m_Set = test::nth_kept_set("player-settings-identity", "");
  const TempDir dir;
  const auto files = keptFiles(dir);
  if (test::take_kept(m_Set, files)) {
    std::filesystem::create_directories(std::filesystem::path(m_Store).parent_path());
    writeFile(m_Store, withLines(readFile(m_Store), {readFile(files[0].path), readFile(files[1].path)}));
    m_Found = true;
  }
}

KeptIdentity::~KeptIdentity()
{
  const std::vector<std::string> texts = m_Folder ? std::vector<std::string>{} : found();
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
  std::vector<std::string> texts = settingLines(m_Store);
  for (const auto& text : texts) {
    if (text.empty()) {
      return {};
    }
  }
  return texts;
}

} // namespace tp_test
