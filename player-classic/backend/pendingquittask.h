#pragma once
// Asks a host to quit its running app on the global pool. Only a failure is reported here;
// the host list sees success when polling finds no running game.

#include <QObject>
#include <QRunnable>
#include <QString>

class ComputerManager;
class NvComputer;

class PendingQuitTask : public QObject, public QRunnable {
  Q_OBJECT

public:
  PendingQuitTask(ComputerManager* computerManager, NvComputer* computer);

  void run() override;

signals:
  void quitAppFailed(QString error);

private:
  void failed(const QString& error);

  NvComputer* m_Computer;
};
