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
    ${_src}/nvhttp_authorization.cpp
    ${_src}/nvhttp_launch.cpp
    ${_src}/nvhttp_launch_session.cpp
    ${_src}/webrtc_invites.cpp
    ${_src}/stream_budget.cpp
    ${_src}/webrtc_sources.cpp
    ${_src}/nvhttp_applist.cpp
    ${_src}/nvhttp_clips.cpp
    ${_src}/clip_store_placeholder.cpp
    ${_src}/now_playing.cpp
    ${_src}/now_playing_formats.cpp
    ${_src}/webrtc_viewer_share_placeholder.cpp
  LIBS engine_http_server engine_uuid engine_httpcommon engine_crypto engine_network
       engine_globals engine_config engine_platform engine_platform_net engine_logging
       engine_tallowfen_caps engine_process engine_display engine_video_pipeline engine_placeholders engine_stream
       engine_capture_policy
       engine_player_link nlohmann_json::nlohmann_json Boost::boost OpenSSL::SSL
       OpenSSL::Crypto Threads::Threads)

tf_add_test(test_nvhttp_service
  SOURCES ${_src}/tests/test_nvhttp_service.cpp
  LIBS engine_nvhttp CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::boost)

tf_add_test(test_nvhttp_registry
  SOURCES ${_src}/tests/test_nvhttp_registry.cpp
  LIBS engine_nvhttp nlohmann_json::nlohmann_json Boost::boost)

# Launch, resume and cancel with the presence lease held in-process and a scripted encoder
# probe; the displays are the display library's scripted system.
tf_add_test(test_nvhttp_launch
  SOURCES
    ${_src}/tests/test_nvhttp_launch.cpp
    ${_src}/tests/test_nvhttp_launch_authorization.cpp
    ${_src}/tests/test_nvhttp_launch_session.cpp
  LIBS engine_nvhttp macsim_QuartzDisplayServices CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
       Boost::boost nlohmann_json::nlohmann_json)

tf_add_test(test_nvhttp_applist
  SOURCES ${_src}/tests/test_nvhttp_applist.cpp
  LIBS engine_nvhttp engine_process Boost::boost)

tf_add_test(test_nvhttp_clips
  SOURCES ${_src}/tests/test_nvhttp_clips.cpp
  LIBS engine_nvhttp nlohmann_json::nlohmann_json Boost::boost)

tf_add_test(test_now_playing
  SOURCES ${_src}/tests/test_now_playing.cpp
  LIBS engine_nvhttp macsim_QuartzDisplayServices tf_x_session nlohmann_json::nlohmann_json)
if(TF_BUILD_TESTS)
  add_dependencies(test_now_playing tf_window_helper)
  target_compile_definitions(test_now_playing PRIVATE
    TF_WINDOW_HELPER="$<TARGET_FILE:tf_window_helper>")
endif()

# /serverinfo's codec mask after a real probe of the software encoders on the synthetic display.
tf_add_test(test_nvhttp_serverinfo_probe
  SOURCES ${_src}/tests/test_nvhttp_serverinfo_probe.cpp
  LIBS engine_nvhttp Boost::boost)
