#pragma once
// One streaming session: its connection, event loop and window. Registered with QML as a type
// that only the launcher creates.

#include "overlaymanager.h"

#include <QObject>

#include <atomic>

class Session : public QObject {
  Q_OBJECT

public:
  explicit Session(QObject* parent = nullptr);

  // The session between its start and the end of its clean-up, or null; read by the signal
  // thread.
  static std::atomic<Session*> s_ActiveSession;

  // Interrupts the running connection and ends the stream's event loop; safe from any thread.
  void interrupt();
  // Whether the process should end with the stream.
  void setShouldExit(bool quitHostApp);

  // The stream's overlays; renderers reach them through the active session.
  Overlay::OverlayManager& getOverlayManager() { return m_OverlayManager; }

private:
  Overlay::OverlayManager m_OverlayManager;
};
