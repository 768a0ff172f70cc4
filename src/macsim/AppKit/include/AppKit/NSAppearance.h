#pragma once
// Appearances: light (Aqua) or dark (Dark Aqua), as the desktop prefers. The stand-in reads
// the desktop portal's colour-scheme setting on the session bus each time it is asked; a
// desktop without the portal, or without a preference, is light.

#include <memory>
#include <string>
#include <vector>

inline const std::string NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline const std::string NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";

class NSAppearance {
public:
  // Null for a name other than the two above.
  static std::shared_ptr<NSAppearance> appearanceNamed(const std::string& name);
  // The appearance the desktop asks for now.
  static std::shared_ptr<NSAppearance> currentDrawingAppearance();

  const std::string& name() const { return m_name; }
  // The given name that fits this appearance best: this one's own, else the other of the
  // two above; empty when the list has neither.
  std::string bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const;

  explicit NSAppearance(std::string name) : m_name(std::move(name)) {}

private:
  std::string m_name;
};
