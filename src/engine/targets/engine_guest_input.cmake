# The browser guest message codec: the envelope and type registry, browser input turned into
# input packets, key names, scoped input, the per-viewer rate limiter, and the view, control,
# clock and gamepad feedback messages with their policies.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_guest_input
  SOURCES
    ${_src}/guest_input_messages.cpp
    ${_src}/guest_input_keys.cpp
    ${_src}/guest_input_translator.cpp
    ${_src}/guest_input_rate.cpp
    ${_src}/guest_input_view.cpp
    ${_src}/guest_input_control.cpp
    ${_src}/guest_input_feedback.cpp
  LIBS engine_input)

tf_add_test(test_guest_input
  SOURCES
    ${_src}/tests/test_guest_input_messages.cpp
    ${_src}/tests/test_guest_input_translator.cpp
    ${_src}/tests/test_guest_input_view.cpp
    ${_src}/tests/test_guest_input_inject.cpp
  LIBS engine_guest_input)
