# Host capabilities (guest access): the host's extension word and its negotiation.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_tallowfen_caps
  SOURCES ${_src}/tallowfen_caps.cpp
  LIBS engine_logging engine_mic)

tf_add_test(test_tallowfen_caps
  SOURCES ${_src}/tests/test_tallowfen_caps.cpp
  LIBS engine_tallowfen_caps)
