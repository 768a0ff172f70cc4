#pragma once
// The host version check against the latest host version known to work, which the legacy
// compatibility download stores in the settings store.

#include <QString>

class CompatFetcher {
public:
  // Whether this player supports a host of that GFE version; never fails (a version that
  // does not parse counts as supported, with a warning).
  static bool isGfeVersionSupported(const QString& gfeVersion);
};
