#pragma once
// The legacy host list model behind the hosts page, a default-constructible QML type: one row
// per host of the host list in its order, kept in step with the list's change signal, and the
// page's actions on one host (pair, rename, delete, wake, a session for the running game) and
// on this machine's network (the connection test).

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

class ComputerManager;
class NvComputer;
class Session;

class ComputerModel : public QAbstractListModel {
  Q_OBJECT

public:
  enum Roles {
    NameRole = Qt::UserRole,
    OnlineRole,
    PairedRole,
    BusyRole,
    WakeableRole,
    StatusUnknownRole,
    ServerSupportedRole,
    DetailsRole,
  };

  explicit ComputerModel(QObject* parent = nullptr);

  // Called once, before anything else.
  Q_INVOKABLE void initialize(ComputerManager* computerManager);

  Q_INVOKABLE void deleteComputer(int computerIndex);
  Q_INVOKABLE QString generatePinString();
  Q_INVOKABLE void pairComputer(int computerIndex, QString pin);
  // The index is not used: the test concerns this machine's network.
  Q_INVOKABLE void testConnectionForComputer(int computerIndex);
  Q_INVOKABLE void wakeComputer(int computerIndex);
  Q_INVOKABLE void renameComputer(int computerIndex, QString name);
  // Null when the host runs no game or the game is not in its app list; the caller owns it.
  Q_INVOKABLE Session* createSessionForCurrentGame(int computerIndex);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  // Undefined when pairing succeeded, else the host list's error text.
  void pairingCompleted(QVariant error);
  // -1 and an empty text when the test could not be made; else the failed ports' flags and
  // their "TCP 47984"-style entries, one per line.
  void connectionTestCompleted(int result, QString blockedPorts);

private slots:
  void handleComputerStateChanged(NvComputer* computer);
  void handlePairingCompleted(NvComputer* computer, QString error);

private:
  NvComputer* computerAt(int computerIndex) const;
  // The twelve-line text of the "details" role; the caller holds the record's read lock.
  static QString detailsOf(const NvComputer& computer);

  QList<NvComputer*> m_Computers;
  ComputerManager* m_ComputerManager = nullptr;
};

// The connection test on the global pool, deleted by the pool after it has run.
class DeferredTestConnectionTask : public QObject, public QRunnable {
  Q_OBJECT

public:
  DeferredTestConnectionTask() { setAutoDelete(true); }

  void run() override;

signals:
  void connectionTestCompleted(int result, QString blockedPorts);
};
