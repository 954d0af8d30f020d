# Registers a GoogleTest binary with CTest: one test for each suite that
# takes a second or more, and one for all its shorter suites.
#
# Every CTest test is a process, and a sanitized test binary takes about a
# third of a second to start (relocating the kernel library, mapping the
# sanitizer's shadow memory, checking for leaks at exit). Most suites run
# for less than that, so they share a process: the suites that the seed
# list of test times (cmake/qv_test_costs.txt) gives a second or more run
# alone, as `<binary>.<suite>`, and the others of the binary together, as
# `<binary>.short_suites`, which is labelled with each of its suites and
# whose output names each failed test with its suite. `ctest -R <suite>`
# selects a long suite, `ctest -L <suite>` a short one's group and
# `ctest -R <binary>` all of a binary; a single test is run with the
# binary's --gtest_filter. A new suite runs with the short ones until the
# seed list is refreshed.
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
set(QV_SUITES_COSTS \"${CMAKE_SOURCE_DIR}/cmake/qv_test_costs.txt\")
include(\"${_qv_suites_script}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
