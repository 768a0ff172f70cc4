if(TF_SANITIZE)
  # Two of the undefined-behaviour checks are left to others: a null pointer used is
  # AddressSanitizer's own report, and misaligned reads are where packets and files are
  # parsed, which the fuzzers run under every check. On optimised code those two were a
  # tenth of the build's compiling.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A program's own copies of inline library functions stay its own: exported, a system
  # library that has its copy too (WebKit's JavaScript engine releasing a shared_ptr) calls
  # the program's checked one, whose dynamic-type check cannot know that library's hidden
  # types and ends the program.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
endif()

# The race checks' own build (scripts/tsan-suites, scripts/tsan-test): ThreadSanitizer cannot
# share a program with AddressSanitizer, so it is a build folder of its own, of only the
# threaded suites' programs. GCC warns of each std::atomic_thread_fence in the standard headers
# (-Wtsan), once per unit: the sanitizer follows no fences, so the code it checks pairs its
# releases with acquire loads instead.
option(TF_TSAN "Build with ThreadSanitizer (the race checks' build folder)" OFF)
if(TF_TSAN)
  if(TF_SANITIZE)
    message(FATAL_ERROR "TF_TSAN and TF_SANITIZE cannot be set together")
  endif()
  add_compile_options(-fsanitize=thread $<$<COMPILE_LANGUAGE:CXX>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

# tf_unoptimised_in_tests(target...): control-plane code (HTTP, WebSocket and JSON glue, the
# app's modules) runs briefly in tests, yet instantiating Boost.Beast and Asio optimised under
# the sanitizers is the costliest compiling of the build. Unoptimised it compiles in half the
# time and keeps every check. Release builds and the fuzzers, which want speed, are untouched.
function(tf_unoptimised_in_tests)
  if(TF_FUZZ)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    target_compile_options(${_target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endforeach()
endfunction()
