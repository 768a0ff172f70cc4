#include "computermanager.h"

// The host tasks' entry points: adding by address, pairing by PIN and quitting the running app.
// Until the tasks exist they do nothing but refuse a typed address.

void ComputerManager::addNewHostManually(QString)
{
  emit computerAddCompleted(false, false);
}

void ComputerManager::addNewHost(NvAddress, bool, QString, NvAddress) {}

void ComputerManager::pairHost(NvComputer*, QString) {}

void ComputerManager::quitRunningApp(NvComputer*) {}
