# Crypto helpers on OpenSSL's libcrypto, and the player key built on them.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_crypto
  SOURCES ${_src}/crypto.cpp
  LIBS OpenSSL::Crypto)

tf_add_test(test_crypto
  SOURCES ${_src}/tests/test_crypto.cpp
  LIBS engine_crypto)
