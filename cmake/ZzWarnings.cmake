# Strict warnings for our own targets; ZZ_WERROR makes them errors (CI does). -Wnull-dereference
# is left out: at -O3 g++ 12 reports it inside the standard library on sound code.
function(zz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wformat=2 -Wimplicit-fallthrough)
  if(ZZ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
