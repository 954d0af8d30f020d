# Run by CTest through a test directory's include file (see
# qv_gtest_suites.cmake): lists the suites of one GoogleTest binary, writes an
# add_test per long suite and one for all its short suites into
# QV_SUITES_OUT and includes it.

if(NOT EXISTS "${QV_SUITES_EXE}")
  # Not built (yet): CTest reports the binary missing, as for any test.
  add_test("${QV_SUITES_PREFIX}.NOT_BUILT" "${QV_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${QV_SUITES_OUT}" OR "${QV_SUITES_EXE}" IS_NEWER_THAN "${QV_SUITES_OUT}"
   OR "${QV_SUITES_COSTS}" IS_NEWER_THAN "${QV_SUITES_OUT}")
  execute_process(COMMAND "${QV_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${QV_SUITES_DIR}"
                  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc)
  set(_text "")
  if(NOT _rc EQUAL 0)
    # A binary that cannot even list its tests becomes one failing test that
    # shows why, instead of silently running nothing.
    string(APPEND _text "add_test([==[${QV_SUITES_PREFIX}.LISTING]==] [==[${QV_SUITES_EXE}]==] --gtest_list_tests)\n")
  else()
    # The suites of this binary that the seed list gives a second or more.
    set(_long "")
    if(EXISTS "${QV_SUITES_COSTS}")
      file(STRINGS "${QV_SUITES_COSTS}" _seeds REGEX "^${QV_SUITES_PREFIX}\\.[^ ]+ [0-9]+ [0-9.]+$")
      foreach(_seed IN LISTS _seeds)
        if(_seed MATCHES "^${QV_SUITES_PREFIX}\\.([^ ]+) [0-9]+ ([0-9.]+)$")
          if(CMAKE_MATCH_2 GREATER_EQUAL 1)
            list(APPEND _long "${CMAKE_MATCH_1}")
          endif()
        endif()
      endforeach()
    endif()
    set(_short "")
    set(_props "WORKING_DIRECTORY [==[${QV_SUITES_DIR}]==] TIMEOUT ${QV_SUITES_TIMEOUT} ENVIRONMENT [==[${QV_SUITES_ENV}]==]")
    string(REPLACE "\n" ";" _lines "${_listing}")
    foreach(_line IN LISTS _lines)
      # Suite lines start in the first column and end the suite's name with a
      # dot ("Suite.", "Instances/Suite.", "Typed/0.  # TypeParam = int").
      if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
        set(_suite "${CMAKE_MATCH_1}")
        list(FIND _long "${_suite}" _at)
        if(_at GREATER_EQUAL 0)
          set(_name "${QV_SUITES_PREFIX}.${_suite}")
          string(APPEND _text
            "add_test([==[${_name}]==] [==[${QV_SUITES_EXE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
            "set_tests_properties([==[${_name}]==] PROPERTIES ${_props})\n")
        else()
          list(APPEND _short "${_suite}")
        endif()
      endif()
    endforeach()
    if(_short)
      set(_name "${QV_SUITES_PREFIX}.short_suites")
      list(LENGTH _short _count)
      list(JOIN _short ".*:" _filter)
      # The group's cost for a fresh tree (which has no times of its own):
      # about a tenth of a second a suite (one process: 1 to 2 s in all).
      math(EXPR _cost "(${_count} + 9) / 10")
      string(APPEND _text
        "add_test([==[${_name}]==] [==[${QV_SUITES_EXE}]==] [==[--gtest_filter=${_filter}.*]==])\n"
        "set_tests_properties([==[${_name}]==] PROPERTIES ${_props} COST ${_cost} LABELS [==[${_short}]==])\n")
    endif()
  endif()
  file(WRITE "${QV_SUITES_OUT}" "${_text}")
endif()
include("${QV_SUITES_OUT}")
