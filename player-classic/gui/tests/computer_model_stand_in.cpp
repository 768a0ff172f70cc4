#include "computer_model_stand_in.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace {

const QList<QByteArray> k_HostRoles = {"name",          "online",          "paired",  "busy", "wakeable",
                                       "statusUnknown", "serverSupported", "details"};

// Registered as the entry registers the real model, so that the page creates this one.
void registerHostsPageStandIns() {
  qmlRegisterType<stand_in_computer_model_t>("ComputerModel", 1, 0, "ComputerModel");
  qmlRegisterSingletonType<stand_in_hosts_t>("PcViewStandIns", 1, 0, "StandInHosts",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* {
                                               QObject* hosts = stand_in_hosts_t::instance();
                                               QQmlEngine::setObjectOwnership(hosts, QQmlEngine::CppOwnership);
                                               return hosts;
                                             });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerHostsPageStandIns)

stand_in_hosts_t* stand_in_hosts_t::instance() {
  static auto* hosts = new stand_in_hosts_t;
  return hosts;
}

void stand_in_hosts_t::reset(const QVariantList& hosts) {
  m_Hosts = hosts;
  m_Calls.clear();
  emit hostsReset();
  emit callsChanged();
}

void stand_in_hosts_t::change(int row, const QVariantMap& values) {
  if (row < 0 || row >= m_Hosts.size()) {
    return;
  }
  QVariantMap host = m_Hosts[row].toMap();
  for (auto it = values.begin(); it != values.end(); ++it) {
    host[it.key()] = it.value();
  }
  m_Hosts[row] = host;
  emit rowChanged(row);
}

void stand_in_hosts_t::note(const QString& call) {
  m_Calls.append(call);
  emit callsChanged();
}

void stand_in_hosts_t::remove(int row) {
  if (row >= 0 && row < m_Hosts.size()) {
    m_Hosts.removeAt(row);
  }
}

stand_in_computer_model_t::stand_in_computer_model_t(QObject* parent) : QAbstractListModel(parent) {
  stand_in_hosts_t* hosts = stand_in_hosts_t::instance();
  connect(hosts, &stand_in_hosts_t::hostsReset, this, [this] {
    beginResetModel();
    endResetModel();
  });
  connect(hosts, &stand_in_hosts_t::rowChanged, this, [this](int row) { emit dataChanged(index(row), index(row)); });
  connect(hosts, &stand_in_hosts_t::pairingDone, this, &stand_in_computer_model_t::pairingCompleted);
  connect(hosts, &stand_in_hosts_t::testDone, this, &stand_in_computer_model_t::connectionTestCompleted);
}

int stand_in_computer_model_t::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(stand_in_hosts_t::instance()->hosts().size());
}

QVariant stand_in_computer_model_t::data(const QModelIndex& index, int role) const {
  const int field = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= rowCount() || field < 0 || field >= k_HostRoles.size()) {
    return {};
  }
  return stand_in_hosts_t::instance()->hosts()[index.row()].toMap().value(QString::fromLatin1(k_HostRoles[field]));
}

QHash<int, QByteArray> stand_in_computer_model_t::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < k_HostRoles.size(); i++) {
    names.insert(Qt::UserRole + i, k_HostRoles[i]);
  }
  return names;
}

void stand_in_computer_model_t::initialize(QObject*) {
  stand_in_hosts_t::instance()->note(QStringLiteral("initialize"));
}

void stand_in_computer_model_t::pairComputer(int computerIndex, const QString& pin) {
  stand_in_hosts_t::instance()->note(QStringLiteral("pair %1 %2").arg(computerIndex).arg(pin));
}

void stand_in_computer_model_t::wakeComputer(int computerIndex) {
  stand_in_hosts_t::instance()->note(QStringLiteral("wake %1").arg(computerIndex));
}

void stand_in_computer_model_t::testConnectionForComputer(int computerIndex) {
  stand_in_hosts_t::instance()->note(QStringLiteral("test %1").arg(computerIndex));
}

void stand_in_computer_model_t::renameComputer(int computerIndex, const QString& name) {
  stand_in_hosts_t::instance()->note(QStringLiteral("rename %1 %2").arg(computerIndex).arg(name));
}

void stand_in_computer_model_t::deleteComputer(int computerIndex) {
  beginRemoveRows(QModelIndex(), computerIndex, computerIndex);
  stand_in_hosts_t::instance()->remove(computerIndex);
  endRemoveRows();
  stand_in_hosts_t::instance()->note(QStringLiteral("delete %1").arg(computerIndex));
}
