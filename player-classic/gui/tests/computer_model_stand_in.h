#pragma once
// The hosts page's peers for its Qt Quick tests: hosts that a test sets and changes, and a host
// list model over them that the page creates as it creates the real one. The hosts record what
// the page asked of the model, and a test raises the model's pairing and connection-test
// outcomes.

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Hosts are maps of the model's role names: "name", "online", "paired", "busy", "wakeable",
// "statusUnknown", "serverSupported" and "details".
class stand_in_hosts_t : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
  static stand_in_hosts_t* instance();

  QStringList calls() const { return m_Calls; }
  const QVariantList& hosts() const { return m_Hosts; }

  // New hosts, nothing asked yet.
  Q_INVOKABLE void reset(const QVariantList& hosts);
  // A state change of one host.
  Q_INVOKABLE void change(int row, const QVariantMap& values);
  Q_INVOKABLE void completePairing(const QVariant& error) { emit pairingDone(error); }
  Q_INVOKABLE void completeConnectionTest(int result, const QString& blockedPorts) { emit testDone(result, blockedPorts); }

  void note(const QString& call);
  void remove(int row);

signals:
  void callsChanged();
  void hostsReset();
  void rowChanged(int row);
  void pairingDone(QVariant error);
  void testDone(int result, QString blockedPorts);

private:
  QVariantList m_Hosts;
  QStringList m_Calls;
};

class stand_in_computer_model_t : public QAbstractListModel {
  Q_OBJECT

public:
  explicit stand_in_computer_model_t(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  Q_INVOKABLE void initialize(QObject* computerManager);
  Q_INVOKABLE QString generatePinString() { return QStringLiteral("4071"); }
  Q_INVOKABLE void pairComputer(int computerIndex, const QString& pin);
  Q_INVOKABLE void wakeComputer(int computerIndex);
  Q_INVOKABLE void testConnectionForComputer(int computerIndex);
  Q_INVOKABLE void renameComputer(int computerIndex, const QString& name);
  Q_INVOKABLE void deleteComputer(int computerIndex);

signals:
  void pairingCompleted(QVariant error);
  void connectionTestCompleted(int result, QString blockedPorts);
};
