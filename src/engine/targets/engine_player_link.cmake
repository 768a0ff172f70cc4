# Player links (guest access): the player key of a paired player's certificate, and a
# player's view following the host pointer.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_player_link
  SOURCES
    ${_src}/player_link.cpp
    ${_src}/player_link_view.cpp
  LIBS engine_crypto OpenSSL::Crypto)

tf_add_test(test_player_link
  SOURCES ${_src}/tests/test_player_link.cpp
  LIBS engine_player_link)
