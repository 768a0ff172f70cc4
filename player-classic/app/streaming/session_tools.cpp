// The tool bar's host: the callbacks by which the in-stream tool bar asks the session for
// facts and actions, forwarding the launcher's share of the work to its provider.

#include "streaming/session.h"

#include "coachview.h"
#include "streaming/input/input.h"
#include "streamingpreferences.h"

#include <algorithm>

Session::ToolsProvider Session::s_ToolsProvider;

void Session::setToolsProvider(ToolsProvider provider)
{
  s_ToolsProvider.completeSnapshot = std::move(provider.completeSnapshot);
  s_ToolsProvider.performAction = std::move(provider.performAction);
  s_ToolsProvider.setQuality = std::move(provider.setQuality);
  s_ToolsProvider.requestClip = std::move(provider.requestClip);
  s_ToolsProvider.cancelClip = std::move(provider.cancelClip);
  s_ToolsProvider.saveClip = std::move(provider.saveClip);
  s_ToolsProvider.editClip = std::move(provider.editClip);
  s_ToolsProvider.discardClip = std::move(provider.discardClip);
  s_ToolsProvider.setControls = std::move(provider.setControls);
  s_ToolsProvider.hintSeen = std::move(provider.hintSeen);
  s_ToolsProvider.markHintSeen = std::move(provider.markHintSeen);
}

void Session::startTools()
{
  Tools::Bar::instance().start(toolsHost(), Tools::Platform::Mac, QbGetMillis());
}

Tools::Host Session::toolsHost()
{
  Session* session = this;
  Tools::Host host;

  host.snapshot = [session] {
    Tools::Snapshot snapshot;
    static_cast<Coach::Status&>(snapshot) = Coach::Client::instance()->status();
    // The own entry tells whether this player is the owner; the first host who is not this
    // player names the host.
    for (const Coach::Person& person : snapshot.people) {
      if (person.id == snapshot.myId) {
        snapshot.isOwner = person.kind == 1;
      } else if (person.kind == 0 && snapshot.hostName.empty()) {
        snapshot.hostName = person.name;
      }
    }
    snapshot.fullScreen =
        session->m_Window != nullptr && (SDL_GetWindowFlags(session->m_Window) & SDL_WINDOW_FULLSCREEN) != 0;
    snapshot.stats = session->m_OverlayManager.isOverlayEnabled(Overlay::OverlayStats);
    snapshot.capture = session->m_InputHandler != nullptr && session->m_InputHandler->isCaptureActive();
    snapshot.volume = static_cast<double>(session->volume());
    // Only the launcher knows whether the host switches views and opens clips in its editor.
    snapshot.viewModes = false;
    snapshot.editor = false;
    if (s_ToolsProvider.completeSnapshot) {
      s_ToolsProvider.completeSnapshot(snapshot);
    }
    return snapshot;
  };

  host.setTool = [](Coach::Tool tool) {
    Coach::Client::instance()->setTool(tool, QbGetMillis());
    CoachView::requestUpdate();
  };
  host.clearMarks = [] {
    Coach::Client::instance()->clearMine(QbGetMillis());
    CoachView::requestUpdate();
  };
  host.askToDraw = [] {
    Coach::Client::instance()->requestDraw(QbGetMillis());
    CoachView::requestUpdate();
  };

  host.perform = [session](Tools::Action action) {
    if (s_ToolsProvider.performAction && s_ToolsProvider.performAction(action)) {
      return;
    }
    if (action == Tools::Action::Leave || action == Tools::Action::LeaveAndQuit) {
      const bool closeGame = action == Tools::Action::LeaveAndQuit;
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: leave%s", closeGame ? " and close the game" : "");
      if (closeGame) {
        session->setShouldExit(true);
      }
      // The loop ends on its own thread; the clean-up then quits the app if asked.
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      quit.quit.timestamp = SDL_GetTicks();
      SDL_PushEvent(&quit);
      return;
    }
    if (session->m_InputHandler != nullptr) {
      session->m_InputHandler->performToolsAction(action);
    }
  };

  host.setCapture = [session](bool on) {
    if (session->m_InputHandler != nullptr) {
      session->m_InputHandler->setCaptureActive(on);
      session->m_InputHandler->raiseAllKeys();
    }
  };

  host.setQuality = [](int a, int b, int c) {
    if (s_ToolsProvider.setQuality) {
      s_ToolsProvider.setQuality(a, b, c);
    }
  };
  host.requestClip = [] {
    return s_ToolsProvider.requestClip ? s_ToolsProvider.requestClip() : false;
  };
  host.cancelClip = [] {
    if (s_ToolsProvider.cancelClip) {
      s_ToolsProvider.cancelClip();
    }
  };
  host.saveClip = [] {
    if (s_ToolsProvider.saveClip) {
      s_ToolsProvider.saveClip();
    }
  };
  host.editClip = [] {
    if (s_ToolsProvider.editClip) {
      s_ToolsProvider.editClip();
    }
  };
  host.discardClip = [] {
    if (s_ToolsProvider.discardClip) {
      s_ToolsProvider.discardClip();
    }
  };

  host.setVolume = [session](double value) {
    const float volume = static_cast<float>(std::clamp(value, 0.0, 1.0));
    session->m_Audio.setVolume(volume);
    // The next stream window starts at the same volume.
    s_Volume.store(volume);
    CoachView::requestUpdate();
  };

  host.setControls = [session](bool controller, bool mouseKeys) {
    // Nothing stays pressed at the host for an input the user switches off.
    if (session->m_InputHandler != nullptr) {
      session->m_InputHandler->releaseHeldInput(!mouseKeys, !controller);
    }
    if (s_ToolsProvider.setControls) {
      s_ToolsProvider.setControls(controller, mouseKeys);
    }
  };
  host.hintSeen = [] {
    return s_ToolsProvider.hintSeen ? s_ToolsProvider.hintSeen() : true;
  };
  host.markHintSeen = [] {
    if (s_ToolsProvider.markHintSeen) {
      s_ToolsProvider.markHintSeen();
    }
  };
  return host;
}
