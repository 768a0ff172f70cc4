#pragma once
// One host's polling loop: every few seconds asks the host's known addresses in turn for its
// server information, folds the answer into the record, refreshes a paired host's app list on
// the first success and every 10th poll, and marks the host offline when no address answers.
// Raises computerStateChanged on its own thread after a poll that changed the record.

#include <QThread>

class NvAddress;
class NvComputer;
class QNetworkAccessManager;

class PcMonitorThread : public QThread {
  Q_OBJECT

public:
  static constexpr int k_TriesBeforeOffliningOnline = 2;
  static constexpr int k_TriesBeforeOffliningOther = 1;
  static constexpr int k_PollsPerAppListFetch = 10;
  static constexpr int k_PauseSlices = 30;
  static constexpr int k_PauseSliceMs = 100;

  // The length of one slice of the pause between polls; a test that counts polls shortens it.
  static void setPauseSliceMs(int ms);

  // Named "Polling thread for " and the host's name; the record outlives the thread.
  explicit PcMonitorThread(NvComputer* computer);

signals:
  void computerStateChanged(NvComputer* computer);

protected:
  void run() override;

private:
  // Whether the host answered at that address; sets `changed` when the record changed.
  bool tryPollComputer(QNetworkAccessManager* nam, const NvAddress& address, bool& changed);
  bool updateAppList(QNetworkAccessManager* nam, bool& changed);

  NvComputer* m_Computer;
};
