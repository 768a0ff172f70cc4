# Input decoding and injection: packet formats, the per-client queue on the task pool, input
# contexts and their registry, virtual pad identities, the input-sequence markers, pointer,
# keyboard, touch and pen handling with touch-port mapping, guest confinement and host input
# priority, and the desktop input back end over the virtual input device library.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_input
  SOURCES
    ${_src}/guest_input_policy.cpp
    ${_src}/host_input_monitor.cpp
    ${_src}/input.cpp
    ${_src}/input_confinement.cpp
    ${_src}/input_context.cpp
    ${_src}/input_handlers.cpp
    ${_src}/input_host_priority.cpp
    ${_src}/input_keyboard.cpp
    ${_src}/input_packets.cpp
    ${_src}/input_pad_identity.cpp
    ${_src}/input_pointer.cpp
    ${_src}/input_policy.cpp
    ${_src}/input_queue.cpp
    ${_src}/input_registry.cpp
    ${_src}/input_release.cpp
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

# Rights, guest rules and releases; the own-program block is seen through a real window of a
# program named like the desktop app.
tf_add_test(test_input_permissions
  SOURCES ${_src}/tests/test_input_permissions.cpp
  LIBS engine_input tf_x_session)
if(TF_BUILD_TESTS)
  add_dependencies(test_input_permissions tf_window_helper)
  target_compile_definitions(test_input_permissions PRIVATE
    TF_WINDOW_HELPER="$<TARGET_FILE:tf_window_helper>")
endif()

# Guest confinement against scripted platform answers and a real window under Xvfb moved and
# resized with xdotool; host input priority driven through the monitor's contract.
tf_add_test(test_input_confinement
  SOURCES ${_src}/tests/test_input_confinement.cpp
  LIBS engine_input tf_x_session)
tf_add_test(test_input_host_priority
  SOURCES ${_src}/tests/test_input_host_priority.cpp
  LIBS engine_input)
