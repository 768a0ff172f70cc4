// The host's input rights and the user's own controls: the engine's input-rights message kept
// for the tools bar and written as "input_rights", and the controls the user switched off told
// to a host that takes them.

#include "playerlauncher.h"

#include "coachview.h"
#include "inputrights.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <QJsonObject>

namespace {

constexpr std::uint16_t k_InputSelf = 0x5605;

} // namespace

void PlayerLauncher::sendMyControls()
{
  std::lock_guard<std::mutex> lock(m_ConnectionLock);
  sendMyControlsLocked();
}

void PlayerLauncher::sendMyControlsLocked()
{
  if (!m_ConnectionUp || (QbGetTallowfenCapabilities().effective & TF_CAP_INPUT_RIGHTS) == 0) {
    return; // a host without input rights would not read it; the choice stays local
  }
  const Tools::Bar& bar = Tools::Bar::instance();
  const std::array<std::uint8_t, 4> message =
      InputRights::serializeOwnControls(bar.controllerMine.load(), bar.mouseKeysMine.load());
  QbSendTallowfenMessage(k_InputSelf, message.data(), static_cast<std::uint16_t>(message.size()), false);
}

void PlayerLauncher::onInputRights(const unsigned char* data, unsigned short length)
{
  const InputRights::Rights rights = InputRights::parseRights(data, length);
  if (!rights.valid) {
    return;
  }
  m_InputRights = rights.granted;

  QJsonObject event;
  event.insert(QStringLiteral("controller"), (rights.granted & InputRights::k_Controller) != 0);
  event.insert(QStringLiteral("mouse_keys"), (rights.granted & InputRights::k_MouseAndKeys) != 0);
  event.insert(QStringLiteral("controller_off"), (rights.off & InputRights::k_Controller) != 0);
  event.insert(QStringLiteral("mouse_keys_off"), (rights.off & InputRights::k_MouseAndKeys) != 0);
  PlayerStatus::emitEvent("input_rights", event);
  CoachView::requestUpdate();
}
