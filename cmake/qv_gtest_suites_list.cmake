# Run by CTest through a test directory's include file (see
# qv_gtest_suites.cmake): lists the suites of one GoogleTest binary, writes an
# add_test per suite into QV_SUITES_OUT and includes it.

if(NOT EXISTS "${QV_SUITES_EXE}")
  # Not built (yet): CTest reports the binary missing, as for any test.
  add_test("${QV_SUITES_PREFIX}.NOT_BUILT" "${QV_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${QV_SUITES_OUT}" OR "${QV_SUITES_EXE}" IS_NEWER_THAN "${QV_SUITES_OUT}")
  execute_process(COMMAND "${QV_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${QV_SUITES_DIR}"
                  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc)
  set(_text "")
  if(NOT _rc EQUAL 0)
    # A binary that cannot even list its tests becomes one failing test that
    # shows why, instead of silently running nothing.
    string(APPEND _text "add_test([==[${QV_SUITES_PREFIX}.LISTING]==] [==[${QV_SUITES_EXE}]==] --gtest_list_tests)\n")
  else()
    string(REPLACE "\n" ";" _lines "${_listing}")
    foreach(_line IN LISTS _lines)
      # Suite lines start in the first column and end the suite's name with a
      # dot ("Suite.", "Instances/Suite.", "Typed/0.  # TypeParam = int").
      if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
        set(_suite "${CMAKE_MATCH_1}")
        set(_name "${QV_SUITES_PREFIX}.${_suite}")
        string(APPEND _text
          "add_test([==[${_name}]==] [==[${QV_SUITES_EXE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
          "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${QV_SUITES_DIR}]==]"
          " TIMEOUT ${QV_SUITES_TIMEOUT} ENVIRONMENT [==[${QV_SUITES_ENV}]==])\n")
      endif()
    endforeach()
  endif()
  file(WRITE "${QV_SUITES_OUT}" "${_text}")
endif()
include("${QV_SUITES_OUT}")
