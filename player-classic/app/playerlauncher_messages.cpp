// The engine's extension messages on the control channel: who receives the incoming ones, the
// senders handed to the host-cursor and coach clients (nothing leaves unless connected), the
// stream window's visibility, and the "visibility", "mic", "marks" and "tools" status lines.

#include "playerlauncher.h"

#include "coachclient.h"
#include "coachview.h"
#include "cursorclient.h"
#include "playermarks.h"
#include "streaming/input/input.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>
#include <rewind_proto/rewind_proto.h>

#include <SDL.h>

namespace {

constexpr std::uint16_t k_InputRights = 0x5604;
constexpr std::uint16_t k_MicAck = 0x5612;

} // namespace

void PlayerLauncher::installMessageHandlers()
{
  QbSetTallowfenMessageHandler(&PlayerLauncher::onTallowfenMessage);
  CoachView::setStatusListener(
      [](const Coach::Status& status) { PlayerStatus::emitEvent("marks", PlayerStatus::marksJson(status)); });
  CoachView::setToolsListener([](bool open, bool keys) {
    QJsonObject event;
    event.insert(QStringLiteral("open"), open);
    event.insert(QStringLiteral("keys"), keys);
    PlayerStatus::emitEvent("tools", event);
  });
}

void PlayerLauncher::onTallowfenMessage(std::uint16_t type, const std::uint8_t* data, std::uint16_t length)
{
  PlayerLauncher* launcher = s_MessageTarget.load();
  if (launcher == nullptr) {
    return;
  }
  switch (type) {
  case k_InputRights: launcher->onInputRights(data, length); break;
  case k_MicAck:
    if (launcher->m_Mic) {
      launcher->m_Mic->onAck(data, length);
    }
    break;
  case CursorClient::k_ShapeType:
  case CursorClient::k_StateType: {
    CursorClient::Client* cursor = CursorClient::Client::instance();
    // One redraw request until the input handler took the last change.
    if (cursor->receive(type, data, length, QbGetMillis()) && !cursor->updatePending.exchange(true)) {
      SdlInputHandler::requestHostCursorUpdate(false);
    }
    break;
  }
  case rewind_proto::control_type::state: launcher->onRewindState(data, length); break;
  case rewind_proto::control_type::clip_status: launcher->onClipStatus(data, length); break;
  default: break; // other types are not this player's business
  }
}

void PlayerLauncher::startExtensionClients()
{
  SDL_AddEventWatch(&PlayerLauncher::sdlEventWatch, this);

  const std::uint32_t effective = QbGetTallowfenCapabilities().effective;
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(m_MicLock);
    if (m_Mic && m_MicWanted) {
      if ((effective & TF_CAP_MICROPHONE) != 0) {
        m_Mic->start(m_Options.micDevice, m_MicMuted);
      } else {
        refused = true;
      }
    }
  }
  if (refused) {
    // The host does not take a microphone: said once per connection.
    onMicStatus(PlayerMic::Refused, nullptr);
  }

  // Reliable, and dropped while the connection is down. A draw mode already chosen goes to the
  // host from inside start.
  CursorClient::Client::instance()->start(
      (effective & TF_CAP_CURSOR) != 0, [this](std::uint16_t type, const std::uint8_t* bytes, std::size_t length) {
        std::lock_guard<std::mutex> lock(m_ConnectionLock);
        if (m_ConnectionUp && length <= UINT16_MAX) {
          QbSendTallowfenMessage(type, bytes, static_cast<std::uint16_t>(length), false);
        }
      });
  SdlInputHandler::requestHostCursorUpdate(false);

  // Each send takes the connection lock; the coach client runs them after releasing its own.
  Coach::Sender sender;
  sender.pointer = [this](std::uint8_t visible, std::uint16_t seq, Coach::WirePoint at, std::uint64_t frameUs) {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    return m_ConnectionUp ? QbSendCoachPointer(visible, seq, at.x, at.y, 0, frameUs, 0) : -1;
  };
  sender.ink = [this](const TF_COACH_INK& ink) {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    return m_ConnectionUp ? QbSendCoachInk(&ink) : -1;
  };
  sender.mode = [this](std::uint8_t flags) {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    return m_ConnectionUp ? QbSendCoachMode(flags) : -1;
  };
  sender.request = [this](std::uint8_t kind) {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    return m_ConnectionUp ? QbSendCoachRequest(kind) : -1;
  };
  Coach::Client::instance()->start((effective & TF_CAP_COACH) != 0, std::move(sender), QbGetMillis());
  CoachView::requestUpdate();
}

void PlayerLauncher::stopExtensionClients()
{
  SDL_DelEventWatch(&PlayerLauncher::sdlEventWatch, this);
  CursorClient::Client::instance()->stop();
  Coach::Client::instance()->stop();
  std::lock_guard<std::mutex> lock(m_MicLock);
  if (m_Mic) {
    m_Mic->stop();
  }
}

int PlayerLauncher::sdlEventWatch(void* launcher, SDL_Event* event)
{
  auto* self = static_cast<PlayerLauncher*>(launcher);
  if (event->type == SDL_QUIT) {
    self->m_WindowClosing = true;
  } else if (event->type == SDL_WINDOWEVENT && !self->m_WindowClosing.load()) {
    switch (event->window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: self->setStreamVisible(true); break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED: self->setStreamVisible(false); break;
    case SDL_WINDOWEVENT_CLOSE: self->m_WindowClosing = true; break;
    default: break;
    }
  }
  return 1; // the event goes on to the session
}

void PlayerLauncher::setStreamVisible(bool visible)
{
  if (m_StreamVisible.exchange(visible) == visible) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    if (!m_ConnectionUp) {
      return; // the connected handler tells the engine when the stream starts
    }
    QbSendTallowfenVisibility(visible);
  }
  if (visible) {
    // The host paused the video while hidden; a key frame restarts the picture at once.
    QbRequestIdrFrame();
  }
  QJsonObject event;
  event.insert(QStringLiteral("state"), visible ? QStringLiteral("visible") : QStringLiteral("hidden"));
  PlayerStatus::emitEvent("visibility", event);
}

void PlayerLauncher::onMicStatus(int state, const PlayerMic::Ack* ack)
{
  m_MicState = state;
  CoachView::requestUpdate();
  PlayerStatus::emitEvent("mic", PlayerMic::statusJson(state, ack));
  if (state == PlayerMic::Refused) {
    std::lock_guard<std::mutex> lock(m_MicLock);
    if (m_Mic) {
      m_Mic->stop();
    }
  }
}
