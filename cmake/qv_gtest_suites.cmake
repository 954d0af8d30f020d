# Registers a GoogleTest binary with CTest as one test per test suite.
#
# Every CTest test is a process, and a sanitized test binary takes about a
# third of a second to start (relocating the kernel library, mapping the
# sanitizer's shadow memory, checking for leaks at exit). Most single tests
# run for less than that, so one process per suite instead of one per test
# takes most of the start-up time out of a run. A test is named
# `<binary>.<suite>`, so `ctest -R <suite>` and `ctest -R <binary>` both
# select as before; a single test is run with the binary's --gtest_filter.
#
# The suites are listed when CTest starts, as the GoogleTest module's
# PRE_TEST discovery does: the listing is redone whenever the binary is newer
# than the last one.

set(_qv_suites_script "${CMAKE_CURRENT_LIST_DIR}/qv_gtest_suites_list.cmake")

function(qv_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;TIMEOUT" "ENVIRONMENT" ${ARGN})
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REGEX REPLACE "_test$" "" prefix "${target}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QV_SUITES_EXE \"$<TARGET_FILE:${target}>\")
set(QV_SUITES_OUT \"${listing}\")
set(QV_SUITES_PREFIX \"${prefix}\")
set(QV_SUITES_DIR \"${ARG_WORKING_DIRECTORY}\")
set(QV_SUITES_TIMEOUT \"${ARG_TIMEOUT}\")
set(QV_SUITES_ENV [==[${ARG_ENVIRONMENT}]==])
include(\"${_qv_suites_script}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
