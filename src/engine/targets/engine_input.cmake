# Input decoding and injection: packet formats, the per-client queue on the task pool, input
# contexts and their registry, virtual pad identities, the input-sequence markers, pointer,
# keyboard, touch and pen handling with touch-port mapping, and the desktop input back end
# over the virtual input device library.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_input
  SOURCES
    ${_src}/input.cpp
    ${_src}/input_context.cpp
    ${_src}/input_handlers.cpp
    ${_src}/input_keyboard.cpp
    ${_src}/input_packets.cpp
    ${_src}/input_pad_identity.cpp
    ${_src}/input_pointer.cpp
    ${_src}/input_policy.cpp
    ${_src}/input_queue.cpp
    ${_src}/input_registry.cpp
    ${_src}/input_seq.cpp
    ${_src}/input_touch_pen.cpp
    ${_src}/input_touch_port.cpp
    ${_src}/platform/macos/input_kbm.cpp
  LIBS engine_globals engine_config engine_logging engine_platform engine_capture_policy ovk
       engine_gamepad)

tf_add_test(test_input
  SOURCES
    ${_src}/tests/test_input_packets.cpp
    ${_src}/tests/test_input_queue.cpp
    ${_src}/tests/test_input_registry.cpp
    ${_src}/tests/test_input_pad_identity.cpp
  LIBS engine_input)

find_package(X11 REQUIRED)
tf_add_test(test_input_inject_x
  SOURCES ${_src}/tests/test_input_inject_x.cpp
  LIBS engine_input tf_x_session X11::X11)

tf_add_test(test_input_touch_port
  SOURCES ${_src}/tests/test_input_touch_port.cpp
  LIBS engine_input)
tf_add_test(test_kbm_gamepad
  SOURCES ${_src}/tests/test_kbm_gamepad.cpp
  LIBS engine_config)
tf_add_test(test_input_inject_handlers
  SOURCES ${_src}/tests/test_input_inject_handlers.cpp
  LIBS engine_input)
