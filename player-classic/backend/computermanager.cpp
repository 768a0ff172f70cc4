#include "computermanager.h"

#include <QCoreApplication>

// The list keeps no hosts yet and polls none; the store, the flush thread and polling follow.
ComputerManager::ComputerManager(StreamingPreferences* prefs) : m_Prefs(prefs)
{
  qRegisterMetaType<NvComputer*>("NvComputer*");
}

ComputerManager::~ComputerManager() = default;

void ComputerManager::startPolling() {}

void ComputerManager::stopPollingAsync() {}

QList<NvComputer*> ComputerManager::getComputers()
{
  return {};
}

void ComputerManager::deleteHost(NvComputer*) {}

void ComputerManager::renameHost(NvComputer*, QString) {}

void ComputerManager::clientSideAttributeUpdated(NvComputer*) {}

QString ComputerManager::generatePinString()
{
  return QStringLiteral("0000");
}

void ComputerManager::saveHost(NvComputer*) {}

void ComputerManager::saveHosts() {}

void ComputerManager::startPollingComputer(NvComputer*) {}

void ComputerManager::handleAboutToQuit() {}

void ComputerManager::handleComputerStateChanged(NvComputer*) {}

bool ComputerManager::isKnownHost(NvComputer*)
{
  return false;
}
