#pragma once
// One polled host's threads: the active one and those asked to stop that have not been freed
// yet. Each operation first frees the stopped threads that have ended; the destructor waits
// for every thread, so a host record outlives the threads that poll it.

#include <QList>

class QThread;

class ComputerPollingEntry {
public:
  ComputerPollingEntry() = default;
  virtual ~ComputerPollingEntry();
  ComputerPollingEntry(const ComputerPollingEntry&) = delete;
  ComputerPollingEntry& operator=(const ComputerPollingEntry&) = delete;

  bool hasActiveThread();
  // There is no active thread before.
  void adoptActiveThread(QThread* thread);
  // Asks the active thread to stop without waiting for it.
  void stopActiveThread();

private:
  void cleanInactiveList();

  QThread* m_ActiveThread = nullptr;
  QList<QThread*> m_InactiveList;
};
