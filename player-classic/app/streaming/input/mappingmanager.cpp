#include "streaming/input/mappingmanager.h"

#include "path.h"
#include "settingsfile.h"
#include "streaming/input/mappingfetcher.h"

#include <QCryptographicHash>
#include <QSettings>

#include <SDL.h>

#define SER_GAMEPADMAPPING "gcmapping"
#define SER_GUID "guid"
#define SER_MAPPING "mapping"

namespace {

// The process's one download; it lives until the process ends.
MappingFetcher* s_Fetcher = nullptr;

// The database SDL was last given with new mappings in it. SDL keeps mappings for the whole
// process, so giving it the same file again adds none; that says nothing about the file.
QByteArray s_AppliedDatabaseHash;

bool sameMappings(const QMap<QString, SdlGamepadMapping>& a, const QMap<QString, SdlGamepadMapping>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (auto it = a.cbegin(), other = b.cbegin(); it != a.cend(); ++it, ++other) {
    if (it.key() != other.key() || it->getMapping() != other->getMapping()) {
      return false;
    }
  }
  return true;
}

} // namespace

SdlGamepadMapping::SdlGamepadMapping(const QString& mappingLine) {
  const qsizetype comma = mappingLine.indexOf(QLatin1Char(','));
  if (comma < 0) {
    m_Guid = mappingLine;
    return;
  }
  m_Guid = mappingLine.left(comma);
  m_Mapping = mappingLine.mid(comma + 1);
}

SdlGamepadMapping::SdlGamepadMapping(const QString& guid, const QString& mapping)
    : m_Guid(guid), m_Mapping(mapping) {}

QString SdlGamepadMapping::getSdlMappingString() const {
  if (m_Guid.isEmpty() || m_Mapping.isEmpty()) {
    return QString();
  }
  return m_Guid + QLatin1Char(',') + m_Mapping;
}

MappingManager::MappingManager() {
  if (s_Fetcher == nullptr) {
    s_Fetcher = new MappingFetcher();
    s_Fetcher->start();
  }

  QSettings settings;
  const int count = settings.beginReadArray(QStringLiteral(SER_GAMEPADMAPPING));
  for (int i = 0; i < count; i++) {
    settings.setArrayIndex(i);
    addMapping(SdlGamepadMapping(settings.value(QStringLiteral(SER_GUID)).toString(),
                                 settings.value(QStringLiteral(SER_MAPPING)).toString()));
  }
  settings.endArray();
  const QMap<QString, SdlGamepadMapping> stored = m_Mappings;

  // Mappings given for this run are kept, so they stay when the hint is gone.
  const char* hint = SDL_GetHint(SDL_HINT_GAMECONTROLLERCONFIG);
  if (hint != nullptr) {
    const QStringList lines =
        QString::fromLocal8Bit(hint).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
      addMapping(line);
    }
  }

  // Written back only when the hint changed something: a run that changes nothing leaves the
  // user's settings file as it was.
  if (!sameMappings(m_Mappings, stored)) {
    save();
  }
}

void MappingManager::addMapping(const SdlGamepadMapping& gamepadMapping) {
  m_Mappings.insert(gamepadMapping.getGuid(), gamepadMapping);
}

void MappingManager::addMapping(const QString& mappingLine) {
  addMapping(SdlGamepadMapping(mappingLine));
}

void MappingManager::save() {
  SettingsFile::update([this](QSettings& settings) {
    settings.remove(QStringLiteral(SER_GAMEPADMAPPING));
    settings.beginWriteArray(QStringLiteral(SER_GAMEPADMAPPING));
    int i = 0;
    for (const SdlGamepadMapping& mapping : m_Mappings) {
      settings.setArrayIndex(i++);
      settings.setValue(QStringLiteral(SER_GUID), mapping.getGuid());
      settings.setValue(QStringLiteral(SER_MAPPING), mapping.getMapping());
    }
    settings.endArray();
  });
}

void MappingManager::applyMappings() {
  const QByteArray database = Path::readDataFile(k_MappingDatabaseFile);
  if (database.isEmpty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Unable to load gamepad mapping file");
  } else {
    SDL_RWops* rw = SDL_RWFromConstMem(database.constData(), static_cast<int>(database.size()));
    const int added = SDL_GameControllerAddMappingsFromRW(rw, 1);
    const QByteArray hash = QCryptographicHash::hash(database, QCryptographicHash::Sha256);
    const bool alreadyApplied = added == 0 && hash == s_AppliedDatabaseHash;
    if (added < 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Error loading gamepad mappings: %s",
                   SDL_GetError());
    } else if (added == 0 && !alreadyApplied) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "0 new mappings found in gamecontrollerdb.txt. Is it corrupt?");
    } else {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Loaded %d new gamepad mappings", added);
    }
    if (added > 0) {
      s_AppliedDatabaseHash = hash;
    }
    if (added < 0 || (added == 0 && !alreadyApplied)) {
      // The next run falls back to the built-in copy and downloads again.
      Path::deleteCacheFile(k_MappingDatabaseFile);
    }
  }

  for (const SdlGamepadMapping& mapping : m_Mappings) {
    const QByteArray line = mapping.getSdlMappingString().toLocal8Bit();
    const int result = SDL_GameControllerAddMapping(line.constData());
    if (result < 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to add mapping: %s", line.constData());
    } else if (result == 1) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Loaded saved user mapping: %s", line.constData());
    }
  }
}
