#pragma once
// The driver's settings-store identity paired in-process with our engine, for the pages that
// need a paired host: each of the driver's runs starts from a copy of the store. Built into the
// tests with the host-task tests' support (the host list's signals, the engine's operator).

#include "engine_host.h"
#include "nvhttp.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <string>

namespace tp_test {

struct PairedStore {
  std::string text;           // the store's text, for the driver's portable folders
  QString hostName;           // as the engine names itself
  QList<NvApp> apps;          // as the paired identity lists them
  QSslCertificate serverCert; // as pairing pinned it
};

// Points this process's settings at a store in `dir`, adds the engine by address and pairs with
// it, its operator entering the PIN, then lists its apps. The identity is made on first use in
// the store the settings point at, so this comes before anything reads the settings. Each step
// that fails adds a failure; false then.
bool pairStoreWithEngine(const test::engine_host_t& engine, const std::string& dir, PairedStore& paired);

// A test against our engine with the driver's identity paired in a store of the test's own: its
// SetUp starts the engine with the apps it needs, then calls pairStore().
class PairedEngineTest : public testing::Test {
protected:
  void TearDown() override;

  std::string address() const { return "127.0.0.1:" + std::to_string(m_Engine.http_port()); }
  std::string folder(const std::string& name) const { return m_Dir.file(name); }

  // The store paired, with the engine's two apps; the driver's runs start from its text.
  void pairStore();
  // The id of the game the engine reports running, asked anew by a host list of its own that
  // polls it; -1 when it cannot be asked.
  int engineCurrentGame();
  // The id of the engine's app so named, -1 without one.
  int appId(const std::string& name) const;

  TempDir m_Dir;
  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  std::string m_Store;
  std::string m_HostName;
  QList<NvApp> m_AppsOnHost;
};

} // namespace tp_test
