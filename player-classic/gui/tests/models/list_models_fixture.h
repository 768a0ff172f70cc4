#pragma once
// What the list models' tests share: a host list loaded from a store fixture of the test's own,
// the changes a poll makes to a record, and every change a model announced, as text.

#include "computermanager.h"
#include "host_list_support.h"
#include "nvcomputer.h"
#include "streamingpreferences.h"

#include <QAbstractItemModel>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
  *out << '"' << text.toStdString() << '"';
}

namespace list_models_test {

// The store's "hosts" array with these hosts (UUID, name) and no apps.
std::string hostsIni(const std::vector<std::pair<std::string, std::string>>& hosts);

// Apps made from (id, name) pairs, in that order.
QList<NvApp> appsOf(const std::vector<std::pair<int, std::string>>& apps);

// The values of one role in every row, as text.
QStringList column(const QAbstractItemModel& model, int role);

// The names of the host list's getComputers, in order.
QStringList hostNames(ComputerManager& manager);

// Every announced change, in order: "reset", "insert <row>", "remove <row>", "data <row> [roles]".
class ModelLog : public QObject {
public:
  explicit ModelLog(QAbstractItemModel& model);
  QStringList take();

private:
  QStringList m_Events;
};

class HostListTest : public testing::Test {
protected:
  void TearDown() override;

  // A host list over a store that holds this text.
  ComputerManager& load(const std::string& ini);
  NvComputer* host(const QString& uuid);
  // What a poll does: the record changed under its lock, then the list told on this thread.
  void poll(NvComputer* computer, const std::function<void(NvComputer&)>& change);
  // Online and paired, as a poll of a paired host finds it.
  static void live(NvComputer& computer);

  tp_test::PortableStore m_Store;
  StreamingPreferences m_Prefs;
  std::unique_ptr<ComputerManager> m_Manager;
};

} // namespace list_models_test
