# Stream sessions: the RTSP commands and ANNOUNCE, the launch and live-session registry, the
# broadcast context, session start and stop, pings, media threads and the control server;
# with the placeholders of the neighbour services they call.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_stream_placeholders
  SOURCES
    ${_src}/frame_timing_placeholder.cpp
  LIBS engine_globals engine_logging)

tf_engine_library(engine_stream
  SOURCES
    ${_src}/rtsp_announce.cpp
    ${_src}/rtsp_sessions.cpp
    ${_src}/stream_session.cpp
    ${_src}/stream_membership.cpp
    ${_src}/stream_broadcast.cpp
    ${_src}/stream_ping.cpp
    ${_src}/stream_media_threads.cpp
    ${_src}/stream_control.cpp
    ${_src}/stream_control_envelope.cpp
    ${_src}/stream_control_handlers.cpp
    ${_src}/stream_control_outgoing.cpp
    ${_src}/stream_control_rights.cpp
    ${_src}/stream_budget_session.cpp
    ${_src}/player_link_messages.cpp
    ${_src}/frame_timing_clock.cpp
    ${_src}/guest_session_placeholder.cpp
    ${_src}/stream_video_sender.cpp
    ${_src}/stream_audio_sender.cpp
  LIBS engine_rtsp engine_stream_placeholders engine_audio engine_mic engine_input engine_video_pipeline engine_nvhttp engine_player_link engine_display
       engine_process engine_entry engine_placeholders engine_network engine_platform_net
       engine_crypto reed_solomon engine_globals engine_config engine_platform engine_logging enet
       Boost::headers Threads::Threads)

tf_add_test(test_rtsp_commands
  SOURCES ${_src}/tests/test_rtsp_commands.cpp
  LIBS engine_stream)

tf_add_test(test_stream_session
  SOURCES ${_src}/tests/test_stream_session.cpp
  LIBS engine_stream enet_reference)

tf_add_test(test_rtsp_announce_replies
  SOURCES ${_src}/tests/test_rtsp_announce_replies.cpp
  LIBS engine_stream)

tf_add_test(test_stream_launch
  SOURCES ${_src}/tests/test_stream_launch.cpp
  LIBS engine_stream enet_reference CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::boost)

tf_add_test(test_stream_video_sender
  SOURCES ${_src}/tests/test_stream_video_sender.cpp
  LIBS engine_stream reed_solomon OpenSSL::Crypto)

tf_add_test(test_stream_audio_sender
  SOURCES ${_src}/tests/test_stream_audio_sender.cpp
  LIBS engine_stream reed_solomon OpenSSL::Crypto)

# A player's stream against the engine process itself, from /launch to /cancel and SIGTERM.
tf_add_test(test_stream_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_stream_e2e.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/child_process.cpp
  LIBS enet_reference Threads::Threads)
if(TF_BUILD_TESTS)
  target_include_directories(test_stream_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(test_stream_e2e PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_stream_e2e tallowfen-engine)
endif()

tf_add_test(test_stream_control_channel
  SOURCES ${_src}/tests/test_stream_control_channel.cpp
  LIBS engine_stream enet_reference OpenSSL::Crypto)

# The first watchable stream against a player written in the test: synthetic display,
# a private sound server, loss rebuilt with the Reed-Solomon decoder.
tf_add_test(test_stream_watchable_e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_stream_watchable_e2e.cpp
  LIBS engine_stream enet_reference reed_solomon tf_pulse_session PkgConfig::AVCODEC PkgConfig::OPUS
       CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Boost::boost)
if(TF_BUILD_TESTS)
  target_include_directories(test_stream_watchable_e2e PRIVATE ${_src}/tests)
endif()

# A player's keyboard and mouse over a real control connection drive a private X desktop
# (Xvfb with a window manager); a recording X client of the test sees what arrives.
find_package(X11 REQUIRED)
tf_add_test(test_input_over_control_e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_input_over_control_e2e.cpp
  LIBS engine_stream enet_reference tf_x_session X11::X11 CURL::libcurl OpenSSL::SSL
       OpenSSL::Crypto Boost::boost)
if(TF_BUILD_TESTS)
  target_include_directories(test_input_over_control_e2e PRIVATE ${_src}/tests)
endif()

# A player's controllers over a real control connection to virtual gamepads in a stand-in
# gamepad broker, and the broker's feedback back to the player.
tf_add_test(test_gamepad_over_control_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_gamepad_over_control_e2e.cpp
    ${_src}/tests/fake_gamepad_broker.cpp
  LIBS engine_stream engine_gamepad enet_reference CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
       Boost::boost)
if(TF_BUILD_TESTS)
  target_include_directories(test_gamepad_over_control_e2e PRIVATE ${_src}/tests)
endif()
