# Core utilities: mailbox and events, task pool, file helpers and utility templates.
# Everything but the file helpers is header-only.
tf_engine_library(engine_util
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/file_handler.cpp
  LIBS engine_logging Threads::Threads)

tf_add_test(test_engine_util
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_thread_safe.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_task_pool.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_utility.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/tests/test_file_handler.cpp
  LIBS engine_util engine_platform)
