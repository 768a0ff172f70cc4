#include "computerpollingentry.h"

#include <QThread>

ComputerPollingEntry::~ComputerPollingEntry()
{
  stopActiveThread();
  for (QThread* thread : std::as_const(m_InactiveList)) {
    thread->wait();
    delete thread;
  }
}

bool ComputerPollingEntry::hasActiveThread()
{
  cleanInactiveList();
  return m_ActiveThread != nullptr;
}

void ComputerPollingEntry::adoptActiveThread(QThread* thread)
{
  cleanInactiveList();
  Q_ASSERT(m_ActiveThread == nullptr);
  m_ActiveThread = thread;
}

void ComputerPollingEntry::stopActiveThread()
{
  cleanInactiveList();
  if (m_ActiveThread != nullptr) {
    m_ActiveThread->requestInterruption();
    m_InactiveList.append(m_ActiveThread);
    m_ActiveThread = nullptr;
  }
}

void ComputerPollingEntry::cleanInactiveList()
{
  for (auto it = m_InactiveList.begin(); it != m_InactiveList.end();) {
    if ((*it)->isFinished()) {
      delete *it;
      it = m_InactiveList.erase(it);
    } else {
      ++it;
    }
  }
}
