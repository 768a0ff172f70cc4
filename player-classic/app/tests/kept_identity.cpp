#include "kept_identity.h"

#include "kept_state.h"
#include "support.h"

#include <filesystem>
#include <sstream>
#include <utility>

namespace tp_test {
namespace {

// The settings of the identity, as the store's [General] section holds them.
const std::vector<std::string> k_Keys = {"certificate=", "key="};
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

// The identity's lines of the store, in k_Keys order; empty unless both are there.
std::vector<std::string> identityLines(const std::string& store)
{
  std::vector<std::string> found(k_Keys.size());
  std::string section = k_General;
  for (const auto& line : linesOf(readFile(store))) {
    if (line.rfind('[', 0) == 0) {
      section = line;
    }
    for (size_t i = 0; i < k_Keys.size(); i++) {
      if (section == k_General && line.rfind(k_Keys[i], 0) == 0) {
        found[i] = line;
      }
    }
  }
  for (const auto& line : found) {
    if (line.empty()) {
      return {};
    }
  }
  return found;
}

std::vector<test::kept_file_t> lineFiles(const TempDir& dir)
{
  return {{"certificate.line", dir.file("certificate.line")}, {"key.line", dir.file("key.line")}};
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

} // namespace

KeptIdentity::KeptIdentity(std::string storePath) : m_Store(std::move(storePath))
{
  if (!identityLines(m_Store).empty()) {
    m_Found = true;
    return;
  }
  m_Set = test::nth_kept_set("player-settings-identity", "");
  const TempDir dir;
  const auto files = lineFiles(dir);
  if (test::take_kept(m_Set, files)) {
    std::filesystem::create_directories(std::filesystem::path(m_Store).parent_path());
    writeFile(m_Store, withLines(readFile(m_Store), {readFile(dir.file("certificate.line")), readFile(dir.file("key.line"))}));
    m_Found = true;
  }
}

KeptIdentity::~KeptIdentity()
{
  if (m_Found) {
    return;
  }
  const std::vector<std::string> lines = identityLines(m_Store);
  if (lines.empty()) {
    return;
  }
  const TempDir dir;
  const auto files = lineFiles(dir);
  for (size_t i = 0; i < files.size(); i++) {
    writeFile(files[i].path.string(), lines[i]);
  }
  test::keep(m_Set, files);
}

} // namespace tp_test
