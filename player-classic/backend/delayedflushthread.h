#pragma once
// The host list's writer: sleeps until a save is requested, takes a snapshot of the stored
// state under the flush mutex and writes the list to the store off the interface thread. An
// interruption ends it, after any request still pending has been written.

#include <QThread>

class ComputerManager;

class DelayedFlushThread : public QThread {
  Q_OBJECT

public:
  explicit DelayedFlushThread(ComputerManager* computerManager) : m_ComputerManager(computerManager) {}

protected:
  void run() override;

private:
  ComputerManager* m_ComputerManager;
};
