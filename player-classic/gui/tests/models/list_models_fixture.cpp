#include "list_models_fixture.h"

#include <QModelIndex>
#include <QReadLocker>
#include <QThreadPool>
#include <QWriteLocker>

namespace list_models_test {

std::string hostsIni(const std::vector<std::pair<std::string, std::string>>& hosts)
{
  std::string ini = "[hosts]\n";
  for (size_t i = 0; i < hosts.size(); i++) {
    const std::string n = std::to_string(i + 1);
    ini += n + "\\hostname=" + hosts[i].second + "\n" + n + "\\uuid=" + hosts[i].first + "\n";
  }
  return ini + "size=" + std::to_string(hosts.size()) + "\n";
}

QList<NvApp> appsOf(const std::vector<std::pair<int, std::string>>& apps)
{
  QList<NvApp> list;
  for (const auto& [id, name] : apps) {
    NvApp app;
    app.id = id;
    app.name = QString::fromStdString(name);
    list.append(app);
  }
  return list;
}

QStringList column(const QAbstractItemModel& model, int role)
{
  QStringList values;
  for (int row = 0; row < model.rowCount(); row++) {
    values.append(model.data(model.index(row, 0), role).toString());
  }
  return values;
}

QStringList hostNames(ComputerManager& manager)
{
  QStringList names;
  for (NvComputer* computer : manager.getComputers()) {
    QReadLocker locker(&computer->lock);
    names.append(computer->name);
  }
  return names;
}

ModelLog::ModelLog(QAbstractItemModel& model)
{
  connect(&model, &QAbstractItemModel::modelReset, this, [this] { m_Events.append(QStringLiteral("reset")); });
  connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    m_Events.append(QStringLiteral("insert %1").arg(first) + (last != first ? QStringLiteral("-%1").arg(last) : QString()));
  });
  connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
    m_Events.append(QStringLiteral("remove %1").arg(first) + (last != first ? QStringLiteral("-%1").arg(last) : QString()));
  });
  connect(&model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            QStringList roleTexts;
            for (int role : roles) {
              roleTexts.append(QString::number(role));
            }
            QString rows = QString::number(topLeft.row());
            if (bottomRight.row() != topLeft.row()) {
              rows += QStringLiteral("-%1").arg(bottomRight.row());
            }
            m_Events.append(QStringLiteral("data %1 [%2]").arg(rows, roleTexts.join(QLatin1Char(','))));
          });
}

QStringList ModelLog::take()
{
  QStringList events;
  events.swap(m_Events);
  return events;
}

void HostListTest::TearDown()
{
  QThreadPool::globalInstance()->waitForDone();
  m_Manager.reset();
}

ComputerManager& HostListTest::load(const std::string& ini)
{
  // One list at a time over the store: a list that goes writes what it has pending.
  QThreadPool::globalInstance()->waitForDone();
  m_Manager.reset();
  m_Store.write(ini);
  m_Manager = std::make_unique<ComputerManager>(&m_Prefs);
  return *m_Manager;
}

NvComputer* HostListTest::host(const QString& uuid)
{
  for (NvComputer* computer : m_Manager->getComputers()) {
    QReadLocker locker(&computer->lock);
    if (computer->uuid == uuid) {
      return computer;
    }
  }
  ADD_FAILURE() << "no host " << uuid.toStdString();
  return nullptr;
}

void HostListTest::poll(NvComputer* computer, const std::function<void(NvComputer&)>& change)
{
  {
    QWriteLocker locker(&computer->lock);
    change(*computer);
  }
  m_Manager->handleComputerStateChanged(computer);
}

void HostListTest::live(NvComputer& computer)
{
  computer.onlineState = NvComputer::HostStateOnline;
  computer.pairingState = NvComputer::Paired;
}

} // namespace list_models_test
