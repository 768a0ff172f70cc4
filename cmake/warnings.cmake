# Project code builds clean with these; third-party headers are included as SYSTEM.
function(tf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Switches over the statuses of a contract between programs name every value, so a value added
# to the contract is a build error in each target that reads it until that says what it means.
function(tf_exhaustive_switches target)
  target_compile_options(${target} PRIVATE -Werror=switch)
endfunction()
