#include "streamutils.h"

#include "playerlog.h"

void StreamUtils::enterAsyncLoggingMode()
{
  g_AsyncLoggingEnabled.fetch_add(1);
}

void StreamUtils::exitAsyncLoggingMode()
{
  g_AsyncLoggingEnabled.fetch_sub(1);
}
