# The GameStream host service (HTTP and HTTPS servers, paired clients, PIN pairing, server
# information), the shared HTTP server layer, and the placeholders of the neighbour services
# it calls until those land.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_http_server
  SOURCES ${_src}/http_server.cpp
  LIBS engine_logging OpenSSL::SSL OpenSSL::Crypto Boost::boost Threads::Threads)

tf_engine_library(engine_uuid
  SOURCES ${_src}/uuid.cpp
  LIBS engine_crypto)

tf_engine_library(engine_nvhttp
  SOURCES
    ${_src}/nvhttp.cpp
    ${_src}/nvhttp_registry.cpp
    ${_src}/nvhttp_pair.cpp
    ${_src}/nvhttp_serverinfo.cpp
    ${_src}/rtsp_sessions_placeholder.cpp
    ${_src}/video_status_placeholder.cpp
    ${_src}/stream_budget.cpp
    ${_src}/webrtc_sources.cpp
  LIBS engine_http_server engine_uuid engine_httpcommon engine_crypto engine_network
       engine_globals engine_config engine_platform engine_platform_net engine_logging
       engine_tallowfen_caps
       engine_player_link nlohmann_json::nlohmann_json Boost::boost OpenSSL::SSL
       OpenSSL::Crypto Threads::Threads)

tf_add_test(test_nvhttp_service
  SOURCES ${_src}/tests/test_nvhttp_service.cpp
  LIBS engine_nvhttp CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::boost)

tf_add_test(test_nvhttp_registry
  SOURCES ${_src}/tests/test_nvhttp_registry.cpp
  LIBS engine_nvhttp nlohmann_json::nlohmann_json Boost::boost)
