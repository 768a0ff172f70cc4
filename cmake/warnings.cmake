# Project code builds clean with these; third-party headers are included as SYSTEM.
function(tf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
