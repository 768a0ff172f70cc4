// The launcher's provider behind the in-stream tools bar: its part of every bar snapshot, the
// fit/fill and microphone actions, the quality picker, the clip card and the user's own
// controls handed on, and the marker file of the bar's first-run hint.

#include "playerlauncher.h"

#include "streaming/session.h"
#include "toolsbar.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// The frame rate or height a choice stands for: negative means the host display's own, which
// is 0 (none) when the probe did not learn it.
int hostValue(int choice, int host)
{
  return choice >= 0 ? choice : std::max(host, 0);
}

} // namespace

void PlayerLauncher::installToolsProvider()
{
  // The launcher lives until the process ends, so the callbacks may keep a plain pointer.
  PlayerLauncher* self = this;
  Session::ToolsProvider provider;
  provider.completeSnapshot = [self](Tools::Snapshot& snapshot) { self->toolsSnapshot(snapshot); };
  provider.performAction = [self](Tools::Action action) { return self->toolsPerform(action); };
  provider.setQuality = [self](int height, int fps, int kbps) { self->setToolsQuality(height, fps, kbps); };
  provider.requestClip = [self] { return self->requestClip(); };
  provider.cancelClip = [self] { self->cancelClip(); };
  provider.saveClip = [self] { self->saveClip(); };
  provider.editClip = [self] { self->editClip(); };
  provider.discardClip = [self] { self->discardClip(); };
  // The bar's own flags are the truth; the arguments only repeat them.
  provider.setControls = [self](bool, bool) { self->sendMyControls(); };
  provider.hintSeen = [self] { return QFile::exists(self->hintSeenPath()); };
  provider.markHintSeen = [self] {
    QFile marker(self->hintSeenPath());
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      marker.write("1\n", 2);
    }
  };
  Session::setToolsProvider(std::move(provider));
}

QString PlayerLauncher::hintSeenPath() const
{
  return QDir(m_Options.identityDir).filePath(QStringLiteral("tools-hint-seen"));
}

void PlayerLauncher::toolsSnapshot(Tools::Snapshot& snapshot)
{
  if (snapshot.hostName.empty()) {
    snapshot.hostName = m_Options.name.toStdString();
  }

  if (!m_Mic) {
    snapshot.mic = 0;
  } else {
    const int state = m_MicState.load();
    if (state >= PlayerMic::Live && state <= PlayerMic::Unavailable) {
      snapshot.mic = static_cast<std::uint8_t>(state + 1);
    } else {
      std::lock_guard<std::mutex> lock(m_MicLock);
      snapshot.mic = m_MicMuted ? 2 : 0;
    }
  }

  snapshot.fill = viewRegion().mode == 1;
  snapshot.viewModes = m_TfCapsState != TfCapsNone;
  snapshot.height = m_ToolsHeight.load();
  snapshot.fps = m_ToolsFps.load();
  snapshot.bandwidthKbps = m_ToolsKbps.load();

  if (const Session* session = Session::s_ActiveSession.load()) {
    int fps = m_NegotiatedFps.load();
    const int cap = sentFpsCap();
    if (cap > 0 && (fps < 1 || cap < fps)) {
      fps = cap;
    }
    const QString bandwidth = m_ToolsKbps.load() != 0
                                  ? QStringLiteral("%1 Mbps").arg(effectiveBitrateKbps() / 1000)
                                  : QStringLiteral("Auto bandwidth");
    snapshot.qualityLine = QStringLiteral("Now %1×%2 · %3 fps · %4")
                               .arg(session->activeWidth())
                               .arg(session->activeHeight())
                               .arg(fps)
                               .arg(bandwidth)
                               .toStdString();
  }

  completeClipSnapshot(snapshot);

  const int rights = m_InputRights.load();
  if (rights >= 0) {
    snapshot.controllerRight = (rights & 0x1) != 0;
    snapshot.mouseKeysRight = (rights & 0x2) != 0;
  }

  setEditorFullScreen(snapshot.fullScreen);
}

bool PlayerLauncher::toolsPerform(Tools::Action action)
{
  switch (action) {
  case Tools::Action::FitFill: onViewToggleHook(); return true;
  case Tools::Action::Mic: {
    std::lock_guard<std::mutex> lock(m_MicLock);
    if (m_Mic) {
      m_MicMuted = !m_MicMuted;
      m_Mic->setMuted(m_MicMuted);
    }
    // Handled also without a microphone: the session has nothing to do for it.
    return true;
  }
  default: return false;
  }
}

void PlayerLauncher::setToolsQuality(int height, int fps, int kbps)
{
  if (m_ToolsFps.exchange(fps) != fps) {
    setLivePrefs(-1, hostValue(fps, m_HostDisplayFps), -1);
  }
  if (m_ToolsKbps.exchange(kbps) != kbps) {
    setLivePrefs(-1, -1, kbps);
  }
  if (m_ToolsHeight.exchange(height) == height) {
    return;
  }
  // The stream size is fixed at launch: a new height takes a new session.
  m_PendingTier = hostValue(height, m_HostDisplaySize.height());
  if (m_ConnectedEver.load() && !m_QuitRequested.load()) {
    m_ReconnectPending = true;
    if (Session* session = Session::s_ActiveSession.load()) {
      session->interrupt();
    }
  }
}
