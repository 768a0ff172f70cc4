# Boost.Asio and Boost.Beast compile their own (non-template) functions once, in tf_boost_impl,
# instead of inline in every unit that includes them: a tenth of compiling such a unit. The
# macros hold for every target, since any unit may include Asio, and tf_link_boost_impl() links
# the library to every static library (last, so it comes once on a program's link line, after
# its users) and to the programs that link none; a program takes only the objects it uses, and
# the TLS part only with OpenSSL beside it.

# The fuzzers link codecs, of which two units include Asio (for its address types): in the
# fuzzing configuration the library would cost more to compile than it saves.
if(TF_FUZZ)
  function(tf_link_boost_impl)
  endfunction()
  return()
endif()
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
add_library(tf_boost_impl STATIC ${CMAKE_SOURCE_DIR}/cmake/boost/asio.cpp
            ${CMAKE_SOURCE_DIR}/cmake/boost/asio_ssl.cpp ${CMAKE_SOURCE_DIR}/cmake/boost/beast.cpp)
set_target_properties(tf_boost_impl PROPERTIES UNITY_BUILD OFF)

function(tf_link_boost_impl)
  _tf_collect_targets(${CMAKE_SOURCE_DIR} _all)
  foreach(_t IN LISTS _all)
    get_target_property(_type ${_t} TYPE)
    if(_t STREQUAL "tf_boost_impl")
      continue()
    elseif(_type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${_t} PRIVATE tf_boost_impl)
    elseif(_type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      # A program or shared library has it from its static libraries, after them; named on
      # its own line as well it would come twice.
      get_target_property(_links ${_t} LINK_LIBRARIES)
      set(_has_static OFF)
      foreach(_l IN LISTS _links)
        if(_l STREQUAL "nlohmann_json::nlohmann_json")
          set(_has_static ON)
        elseif(TARGET ${_l})
          get_target_property(_ltype ${_l} TYPE)
          get_target_property(_imported ${_l} IMPORTED)
          # An object library of ours links its static libraries on to the program.
          if(_ltype MATCHES "^(STATIC|OBJECT)_LIBRARY$" AND NOT _imported)
            set(_has_static ON)
          endif()
        endif()
      endforeach()
      if(NOT _has_static)
        target_link_libraries(${_t} PRIVATE tf_boost_impl)
      endif()
    endif()
  endforeach()
endfunction()
