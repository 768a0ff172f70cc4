#include "tlsexit.h"

#include <openssl/crypto.h>

void keepTlsStateUntilProcessEnd()
{
  // Only the first initialisation decides whether the exit handler is installed.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
