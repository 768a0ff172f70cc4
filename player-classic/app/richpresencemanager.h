#pragma once
// Shows "Streaming <app>" as the user's chat status for the length of one session's event
// loop, when the richPresence preference is on. Every call stays on the event-loop thread.

#include <QString>

class StreamingPreferences;
struct DiscordUser;

class RichPresenceManager {
public:
  RichPresenceManager(const StreamingPreferences& prefs, const QString& gameName);
  ~RichPresenceManager();
  RichPresenceManager(const RichPresenceManager&) = delete;
  RichPresenceManager& operator=(const RichPresenceManager&) = delete;

  // Lets the library deliver its pending events; the event loop calls it at least once a second.
  void runCallbacks();

private:
  static void discordReady(const DiscordUser* request);
  static void discordDisconnected(int errorCode, const char* message);
  static void discordErrored(int errorCode, const char* message);

  bool m_DiscordActive = false;
};
