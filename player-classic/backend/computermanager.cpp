#include "computermanager.h"

// Inert until the legacy host management is built: it keeps no hosts and polls none.
ComputerManager::ComputerManager(StreamingPreferences* prefs) : m_Prefs(prefs) {}
