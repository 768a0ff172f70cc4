# The apps file and the launched app's processes.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_process
  SOURCES
    ${_src}/process.cpp
    ${_src}/process_apps.cpp
  LIBS engine_display engine_placeholders engine_config engine_platform engine_logging
       OpenSSL::Crypto nlohmann_json::nlohmann_json)

tf_add_test(test_process
  SOURCES
    ${_src}/tests/test_process_apps.cpp
    ${_src}/tests/test_process_control.cpp
  LIBS engine_process engine_crypto)
