# The RTSP server (streaming session set-up), with the parts of the crypto and network
# modules it needs so far.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_rtsp
  SOURCES
    ${_src}/rtsp.cpp
    ${_src}/rtsp_commands.cpp
    ${_src}/rtsp_envelope.cpp
  LIBS engine_crypto engine_network rtsp_message engine_globals engine_config engine_platform
       engine_logging engine_stream Threads::Threads)

tf_add_test(test_rtsp
  SOURCES ${_src}/tests/test_rtsp.cpp
  LIBS engine_rtsp)

tf_add_test(test_rtsp_support
  SOURCES ${_src}/tests/test_rtsp_support.cpp
  LIBS engine_crypto engine_network)
