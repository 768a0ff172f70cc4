# The host identity: certificate and key files, web-interface credentials, downloads and URL
# helpers on libcurl.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

find_package(CURL REQUIRED)

tf_engine_library(engine_httpcommon
  SOURCES ${_src}/httpcommon.cpp
  LIBS engine_crypto engine_network engine_config engine_util engine_logging CURL::libcurl
       nlohmann_json::nlohmann_json)

tf_add_test(test_httpcommon
  SOURCES ${_src}/tests/test_httpcommon.cpp
  LIBS engine_httpcommon CURL::libcurl nlohmann_json::nlohmann_json)
if(TARGET test_httpcommon)
  target_compile_definitions(test_httpcommon PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_httpcommon tallowfen-engine)
endif()
