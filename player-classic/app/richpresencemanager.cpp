#include "richpresencemanager.h"

#include "streamingpreferences.h"

#include <discord_rpc.h>

#include <QDateTime>
#include <QDebug>

namespace {
// The identifier the player is registered under with the chat service.
constexpr const char* kApplicationId = "1187425593017364480";
} // namespace

RichPresenceManager::RichPresenceManager(const StreamingPreferences& prefs,
                                         const QString& gameName) {
  if (!prefs.richPresence) {
    return;
  }

  DiscordEventHandlers handlers{};
  handlers.ready = discordReady;
  handlers.disconnected = discordDisconnected;
  handlers.errored = discordErrored;
  Discord_Initialize(kApplicationId, &handlers, 0, nullptr);
  m_DiscordActive = true;

  // The library copies what it needs before returning.
  const QByteArray state = QStringLiteral("Streaming %1").arg(gameName).toUtf8();
  DiscordRichPresence presence{};
  presence.state = state.constData();
  presence.startTimestamp = QDateTime::currentSecsSinceEpoch();
  presence.largeImageKey = "icon";
  Discord_UpdatePresence(&presence);
}

RichPresenceManager::~RichPresenceManager() {
  if (m_DiscordActive) {
    Discord_ClearPresence();
    Discord_Shutdown();
  }
}

void RichPresenceManager::runCallbacks() {
  if (m_DiscordActive) {
    Discord_RunCallbacks();
  }
}

void RichPresenceManager::discordReady(const DiscordUser* request) {
  qInfo() << "Discord integration ready for user:" << (request ? request->username : "");
}

void RichPresenceManager::discordDisconnected(int errorCode, const char* message) {
  qInfo() << "Discord integration disconnected:" << errorCode << message;
}

void RichPresenceManager::discordErrored(int errorCode, const char* message) {
  qWarning() << "Discord integration error:" << errorCode << message;
}
