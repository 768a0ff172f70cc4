# The capture-helper message codec: self-contained, no I/O.
tf_engine_library(engine_wgc_helper
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/wgc_helper.cpp)

tf_add_test(test_wgc_helper
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_wgc_helper.cpp
  LIBS engine_wgc_helper)
