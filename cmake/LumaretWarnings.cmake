# Warnings and the floating-point rules every target shares.
# Results must be bit-exact: no contraction into fused multiply-add, no fast-math,
# no host-specific instruction selection.
function(lumaret_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -ffp-contract=off -fno-fast-math)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false -Wrestrict overlaps inside std::string at -O3.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(LUMARET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
