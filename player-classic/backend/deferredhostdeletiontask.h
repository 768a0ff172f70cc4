#pragma once
// Removes a host from the list on the global pool: out of the maps, the list written without
// it, its polling threads waited for, and only then the record freed.

#include <QRunnable>

class ComputerManager;
class NvComputer;

class DeferredHostDeletionTask : public QRunnable {
public:
  DeferredHostDeletionTask(ComputerManager* cm, NvComputer* computer) : m_ComputerManager(cm), m_Computer(computer) {}

  void run() override;

private:
  void removeHost();

  ComputerManager* m_ComputerManager;
  NvComputer* m_Computer;
};
