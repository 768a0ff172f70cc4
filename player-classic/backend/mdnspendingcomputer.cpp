#include "mdnspendingcomputer.h"

#include "mdnsresolver.h"
#include "mdnsserver.h"

#include <QTimer>
#include <QtDebug>

#include <atomic>

namespace {

std::atomic_int g_ResolveWindowMs{2000};

std::function<void(MdnsPendingComputer*)>& creationWatch()
{
  static std::function<void(MdnsPendingComputer*)> watch;
  return watch;
}

} // namespace

void MdnsPendingComputer::setResolveWindowMs(int ms)
{
  g_ResolveWindowMs = ms;
}

void MdnsPendingComputer::setCreationWatch(std::function<void(MdnsPendingComputer*)> watch)
{
  creationWatch() = std::move(watch);
}

MdnsPendingComputer::MdnsPendingComputer(const QSharedPointer<MdnsServer>& server, const MdnsService& service)
    : m_Hostname(service.hostname()), m_Port(service.port()), m_ServerWeak(server)
{
  if (creationWatch()) {
    creationWatch()(this);
  }
  resolve();
}

MdnsPendingComputer::~MdnsPendingComputer()
{
  // The resolver goes before the server it was made for.
  dropResolver();
}

void MdnsPendingComputer::dropResolver()
{
  delete m_Resolver;
  m_Resolver = nullptr;
  m_Server.reset();
}

void MdnsPendingComputer::resolve()
{
  dropResolver();
  m_Server = m_ServerWeak.toStrongRef();
  if (m_Server.isNull()) {
    // Discovery stopped meanwhile: nothing to resolve with, until the list deletes the record.
    return;
  }
  m_Resolver = new MdnsResolver(m_Server.data(), m_Hostname);
  connect(m_Resolver, &MdnsResolver::resolved, this, &MdnsPendingComputer::handleResolvedAddress);
  QTimer::singleShot(g_ResolveWindowMs.load(), Qt::CoarseTimer, this, &MdnsPendingComputer::handleResolvedTimeout);
}

void MdnsPendingComputer::handleResolvedTimeout()
{
  if (!m_Addresses.isEmpty()) {
    emit resolvedHost(this, m_Addresses);
    return;
  }
  if (m_RetriesLeft-- > 0) {
    qInfo() << "Resolving" << m_Hostname << "timed out. Retrying...";
    resolve();
    return;
  }
  qWarning() << "Giving up on resolving" << m_Hostname << "after repeated failures";
  dropResolver();
}

void MdnsPendingComputer::handleResolvedAddress(const QHostAddress& address)
{
  m_Addresses.append(address);
}
