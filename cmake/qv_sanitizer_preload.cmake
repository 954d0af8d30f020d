# qv_sanitizer_preload(<var>): sets <var> to the "LD_PRELOAD=..." entry a test
# needs when it runs an interpreter or virtual machine that is not itself
# instrumented but loads the sanitized library. The sanitizer runtime must come
# first, and the C++ runtime must be loaded when it starts, or its hook of the
# throwing of exceptions finds no real function and aborts at the first one.
function(qv_sanitizer_preload var)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
                  OUTPUT_VARIABLE _cxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${var} "LD_PRELOAD=${_asan}:${_cxx}" PARENT_SCOPE)
endfunction()
