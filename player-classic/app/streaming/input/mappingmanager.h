#pragma once
// Gamepad mappings for SDL: the database file (a downloaded copy in the cache folder, else the
// one built into the resources), then the user's saved mappings and those of the
// SDL_GAMECONTROLLERCONFIG hint, which win over the database for the same GUID.

#include <QMap>
#include <QString>

class SdlGamepadMapping {
public:
  SdlGamepadMapping() = default;
  // From a mapping line: the GUID before the first comma, the mapping after it.
  explicit SdlGamepadMapping(const QString& mappingLine);
  SdlGamepadMapping(const QString& guid, const QString& mapping);

  const QString& getGuid() const { return m_Guid; }
  const QString& getMapping() const { return m_Mapping; }
  // "GUID,mapping", or empty when either part is empty.
  QString getSdlMappingString() const;

  bool operator==(const SdlGamepadMapping& other) const {
    return m_Guid == other.m_Guid && m_Mapping == other.m_Mapping;
  }

private:
  QString m_Guid;
  QString m_Mapping;
};

class MappingManager {
public:
  // Loads the saved and the hint mappings and stores them back when the hint changed them;
  // starts the process's download of a newer database once.
  MappingManager();

  // Inserts or replaces the entry of the mapping's GUID.
  void addMapping(const SdlGamepadMapping& gamepadMapping);
  void addMapping(const QString& mappingLine);
  // Writes every entry to the settings store, in GUID order.
  void save();
  // Loads the database file, then every entry, into SDL.
  void applyMappings();

  const QMap<QString, SdlGamepadMapping>& mappings() const { return m_Mappings; }

private:
  QMap<QString, SdlGamepadMapping> m_Mappings;
};
