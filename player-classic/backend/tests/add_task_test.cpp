// Adding a host by typed text: the address and port the add task asks (seen at its request
// seam, with no network), and text that is no address refused at once without a request.

#include "computermanager.h"
#include "nvhttp.h"
#include "pendingaddtask.h"
#include "streamingpreferences.h"
#include "tasks_support.h"

#include <QMutex>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace tasks_test;

namespace {

// The addresses asked, each answered as a refused connection.
class RefusingSeam {
public:
  RefusingSeam()
  {
    PendingAddTask::setServerInfoRequest([this](NvHTTP& http) -> QString {
      {
        QMutexLocker locker(&m_Mutex);
        m_Asked.append(http.address().toString());
        m_Ports.append(http.httpPort());
      }
      throw QtNetworkReplyException(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"));
    });
  }
  ~RefusingSeam() { PendingAddTask::setServerInfoRequest(nullptr); }

  QStringList asked() const
  {
    QMutexLocker locker(&m_Mutex);
    return m_Asked;
  }
  QList<unsigned short> ports() const
  {
    QMutexLocker locker(&m_Mutex);
    return m_Ports;
  }

private:
  mutable QMutex m_Mutex;
  QStringList m_Asked;
  QList<unsigned short> m_Ports;
};

} // namespace

TEST(HostAdd, TypedTextIsAskedAtItsAddressAndPortOrRefusedAtOnce)
{
  StreamingPreferences prefs;
  ComputerManager manager(&prefs);
  ManagerSignals seen(manager);
  RefusingSeam seam;

  const struct {
    const char* text;
    const char* asked; // null: no address, refused without a request
    unsigned short port;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20:47989", 47989},
      {"192.168.1.20:48000", "192.168.1.20:48000", 48000},
      {"fe80::1", "[fe80::1]:47989", 47989},
      {"[fe80::1]:48000", "[fe80::1]:48000", 48000},
      {"den.lan:47000", "den.lan:47000", 47000},
      {"a b, c; d!", nullptr, 0},
      {"192.168.1.20:70000", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    const qsizetype before = seen.added.size();
    const qsizetype askedBefore = seam.asked().size();
    manager.addNewHostManually(QString::fromUtf8(c.text));
    if (c.asked == nullptr) {
      // Raised on the calling thread before the call returns.
      ASSERT_EQ(seen.added.size(), before + 1) << c.text;
      QThreadPool::globalInstance()->waitForDone();
      EXPECT_EQ(seam.asked().size(), askedBefore) << c.text;
    } else {
      ASSERT_TRUE(waitUntil([&] { return seen.added.size() == before + 1; })) << c.text;
      ASSERT_EQ(seam.asked().size(), askedBefore + 1) << c.text;
      EXPECT_EQ(seam.asked().last().toStdString(), c.asked);
      EXPECT_EQ(seam.ports().last(), c.port);
    }
    // The connection-test service is unset, so a refused host never counts as blocked.
    EXPECT_FALSE(seen.added.last().success) << c.text;
    EXPECT_FALSE(seen.added.last().blocked) << c.text;
  }
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(seen.changed.isEmpty());
}
