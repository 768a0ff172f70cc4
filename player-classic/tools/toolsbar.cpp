#include "toolsbar.h"

#include "coachview.h"

#include <utility>

namespace Tools {

int chordAction(int key)
{
  switch (key) {
  case 't': return ActionToggle;
  case 'p': return 1;
  case 'd': return 2;
  case 8:
  case 127: return 4;
  case 'c': return ActionRecord;
  case 'b': return 6;
  case 'r': return 7;
  case 'm': return ActionMicrophone;
  case 'v': return ActionFitFill;
  case 'f': return ActionFullScreen;
  case 's': return ActionStatistics;
  case '/': return 15;
  case 'q': return ActionLeave;
  case 'z': return ActionMouseAndKeysBack;
  case 'e': return ActionLeaveAndCloseGame;
  case 'k': return ActionKeyboardToGame;
  case 'a': return ActionMouseMode;
  case 'n': return ActionCursor;
  case 'h': return ActionMinimise;
  case 'i': return ActionTypeClipboard;
  case 'l': return ActionKeepPointer;
  default: return 0;
  }
}

Bar& Bar::instance()
{
  static Bar bar;
  return bar;
}

void Bar::start(Host host, int platform, std::uint64_t nowMs)
{
  if (m_Running.load()) {
    stop();
  }
  m_Host = std::move(host);
  m_Platform = platform;
  m_StartMs = nowMs;
  m_Open.store(false);
  m_SheetShown.store(false);
  m_HintShown.store(m_Host.hintSeen ? !m_Host.hintSeen() : false);
  m_Running.store(true);
  m_Dirty.store(true);
}

void Bar::stop()
{
  m_Running.store(false);
  m_Open.store(false);
  m_SheetShown.store(false);
  m_HintShown.store(false);
  m_Host = Host();
  myController.store(true);
  myMouseAndKeys.store(true);
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_PostedActions.clear();
    m_PostedButtons.clear();
  }
  m_Dirty.store(true);
}

void Bar::postAction(Action action)
{
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_PostedActions.push_back(action);
  }
  CoachView::requestUpdate();
}

void Bar::postCardButton(const std::string& label)
{
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_PostedButtons.push_back(label);
  }
  CoachView::requestUpdate();
}

void Bar::postClip(ClipPhase phase, unsigned value, const std::string& text)
{
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_ClipPhase = phase;
    m_ClipValue = value;
    m_ClipText = text;
  }
  m_Dirty.store(true);
  CoachView::requestUpdate();
}

void Bar::update(std::uint64_t)
{
  std::deque<Action> actions;
  std::deque<std::string> buttons;
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    actions.swap(m_PostedActions);
    buttons.swap(m_PostedButtons);
  }
  if (!m_Running.load()) {
    return;
  }
  for (Action action : actions) {
    apply(action);
  }
  for (const std::string& label : buttons) {
    if (label == "Save") {
      if (m_Host.saveClip) {
        m_Host.saveClip();
      }
    } else if (label == "Edit") {
      if (m_Host.editClip) {
        m_Host.editClip();
      }
    } else if (label == "Cancel" || label == "Discard") {
      if (m_Host.cancelClip) {
        m_Host.cancelClip();
      }
    }
    m_Dirty.store(true);
  }
}

void Bar::apply(Action action)
{
  switch (action) {
  case ActionOpen: setOpen(true); return;
  case ActionClose: setOpen(false); return;
  case ActionToggle: setOpen(!m_Open.load()); return;
  case ActionController: setMyInputs(!myController.load(), myMouseAndKeys.load()); return;
  case ActionMouseAndKeys: setMyInputs(myController.load(), !myMouseAndKeys.load()); return;
  case ActionGiveBackControl: setMyInputs(false, false); return;
  case ActionRecord:
    if (m_Host.requestClip) {
      m_Host.requestClip();
    }
    m_Dirty.store(true);
    return;
  default:
    if (m_Host.perform) {
      m_Host.perform(action);
    }
    m_Dirty.store(true);
    return;
  }
}

void Bar::setOpen(bool open)
{
  if (!open) {
    m_SheetShown.store(false);
  }
  // Opening the bar is what the first-run hint asks for: it is not shown again.
  if (open && m_HintShown.exchange(false) && m_Host.markHintSeen) {
    m_Host.markHintSeen();
  }
  m_Open.store(open);
  m_Dirty.store(true);
}

void Bar::setMyInputs(bool controllers, bool keyboardAndMouse)
{
  myController.store(controllers);
  myMouseAndKeys.store(keyboardAndMouse);
  m_Dirty.store(true);
  if (m_Host.setMyInputs) {
    m_Host.setMyInputs(controllers, keyboardAndMouse);
  }
}

bool Bar::key(int key, bool chord, bool, bool, std::uint64_t)
{
  if (!m_Running.load() || !chord) {
    return false;
  }
  const int action = chordAction(key);
  if (action == 0) {
    return false;
  }
  apply(static_cast<Action>(action));
  return true;
}

void Bar::padChord(std::uint64_t)
{
  if (m_Running.load()) {
    setOpen(!m_Open.load());
  }
}

bool Bar::pad(int, std::uint64_t)
{
  return false;
}

bool Bar::pointerDown(double, double, std::uint64_t)
{
  return false;
}

bool Bar::pointerUp(double, double, std::uint64_t)
{
  return false;
}

bool Bar::pointerMove(double, double, std::uint64_t)
{
  return false;
}

void Bar::pointerLeave(std::uint64_t) {}

bool Bar::takeDirty()
{
  return m_Dirty.exchange(false);
}

ClipPhase Bar::clipPhase() const
{
  std::lock_guard<std::mutex> lock(m_PostLock);
  return m_ClipPhase;
}

unsigned Bar::clipValue() const
{
  std::lock_guard<std::mutex> lock(m_PostLock);
  return m_ClipValue;
}

std::string Bar::clipText() const
{
  std::lock_guard<std::mutex> lock(m_PostLock);
  return m_ClipText;
}

Snapshot Bar::snapshot() const
{
  if (m_Host.snapshot) {
    return m_Host.snapshot();
  }
  return Snapshot();
}

} // namespace Tools
