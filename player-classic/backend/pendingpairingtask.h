#pragma once
// Pairs the player with one host by PIN on the global pool and reports the outcome as a
// message (empty on success) for the host list to pass on.

#include <QObject>
#include <QRunnable>
#include <QString>

class ComputerManager;
class NvComputer;

class PendingPairingTask : public QObject, public QRunnable {
  Q_OBJECT

public:
  PendingPairingTask(ComputerManager* computerManager, NvComputer* computer, QString pin);

  void run() override;

signals:
  void pairingCompleted(NvComputer* computer, QString error);

private:
  // The text pairingCompleted carries for this attempt.
  QString pairOnce();

  ComputerManager* m_ComputerManager;
  NvComputer* m_Computer;
  QString m_Pin;
};
