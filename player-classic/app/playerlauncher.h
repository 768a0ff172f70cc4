#pragma once
// Drives one supervised stream of the `stream` command: the context property "launcher" of the
// player window. It writes "starting", probes the host, runs the sessions and ends the process
// with exactly one final status line ("ended" or "error") and its exit code.

#include "playeroptions.h"
#include "playerstatus.h"

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <atomic>

class QQuickWindow;
class StreamingPreferences;

class PlayerLauncher : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
  // What one host probe found, carried from the probe thread to the main thread.
  struct ProbeResult {
    int exitCode = 0; // 0 success, else a PlayerStatus exit code
    QString message;
  };

  PlayerLauncher(const PlayerOptions& options, const QSslCertificate& serverCert, StreamingPreferences* prefs,
                 QObject* parent = nullptr);
  ~PlayerLauncher() override;

  QString hostName() const;
  QString statusText() const;
  // Stores a different text and emits statusTextChanged; an equal one changes nothing.
  void setStatusText(const QString& text);

  // Begins the stream with this window, once; writes "starting".
  Q_INVOKABLE void start(QQuickWindow* window);
  // Asks the stream and the program to end in order; safe from any thread, once.
  Q_INVOKABLE void requestQuit();

  // The entry point's call after the Qt event loop returned: the final line if none was written.
  void finishOnApplicationExit();
  // The process's exit status: 1 (internal) until a final line was written.
  int exitCode() const { return m_ExitCode.load(); }

  // Reads the standard-input commands of --control-stdin on a thread of its own.
  void startStdinControl();

  // The end primitives: the first of the two to run writes the final line and makes the
  // application exit with its code; later calls change nothing.
  void finishWithEvent(const char* reason);
  void finishWithError(PlayerStatus::ExitCode code, const QString& message);

  // The in-stream tools' provider behind the tools bar, installed before each session.
  void installToolsProvider();
  // Clip-editor files: deleted before the final line, pending lines passed on at a session's
  // end, and one file dropped when the editor is done with it.
  void removeEditorFiles();
  void flushEditorLines();
  void clipDone(const QString& id);
  // While connected and with input rights effective, sends the user's own input choice.
  void sendMyControlsLocked();
  // The engine's input-rights, rewind-state and clip-status messages.
  void onInputRights(const unsigned char* data, unsigned short length);
  void onRewindState(const unsigned char* data, unsigned short length);
  void onClipStatus(const unsigned char* data, unsigned short length);

signals:
  void statusTextChanged();

private:
  static ProbeResult probeHost(const PlayerOptions& options, const QSslCertificate& serverCert);
  void onProbeFinished(const ProbeResult& result);
  void exitApplication();

  const PlayerOptions m_Options;
  const QSslCertificate m_ServerCert;
  StreamingPreferences* m_Prefs;

  QPointer<QQuickWindow> m_Window;
  QString m_StatusText;

  std::atomic<bool> m_QuitRequested{false};
  std::atomic<bool> m_ProbeRunning{false};
  std::atomic<bool> m_ConnectedEver{false};
  std::atomic<bool> m_Finished{false};
  std::atomic<int> m_ExitCode{PlayerStatus::ExitInternal};
};
