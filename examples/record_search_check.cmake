# The record search's other names (cmake -P): runs record_search with queries
# on its standard input and checks the first code answered for each, and that
# the translated-name and the typed-query figures put the record first for
# at least 90%.
#
#   cmake -DPROGRAM=path/to/record_search -P record_search_check.cmake
#
# The test run searches the base of one record_search run, which the host
# checks share (the fixture step record_search_base):
#
#   cmake -DPROGRAM=path/to/record_search -DSAVE=DIR -P record_search_check.cmake
#
# runs record_search with these queries and leaves its base in DIR/base
# (--keep), its output in DIR/cpp.out, the accuracy queries in
# DIR/queries.tsv (--queries-out) and their first codes in DIR/codes.tsv
# (--codes-out); it fails only when record_search does.
#
#   cmake -DOUTPUT=DIR/cpp.out -P record_search_check.cmake
#
# checks that output instead of running the program.
cmake_minimum_required(VERSION 3.25)

# query (the line that heads its answer) | the first code expected
set(cases
  "Kaliforina, USA|US-CA"
  "Vienna|AT-9"
  "Bavaria|DE-BY"
  "Baviera|DE-BY"
  "Nordrhein Westfalen|DE-NW"
  "Rhénanie du Nord-Westphalie|DE-NW"
  "wien, AUT|AT-9"
  "Bayren|DE-BY"
  # As people type them: reordered, part of a name, another language, the
  # country first or in another language or short.
  "Westfalen Nordrhein|DE-NW"
  "Czechia, Praha|CZ-10"
  "Catalunya|ES-CT"
  "Nordrhein-Westfalen, Deutschland|DE-NW"
  "Scotland, UK|GB-SCT"
  "Praha|CZ-10"
  "Brüssel|BE-BRU")

set(input "")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 query)
  string(APPEND input "${query}\n")
endforeach()
if(DEFINED OUTPUT)
  file(READ ${OUTPUT} out)
else()
  string(RANDOM LENGTH 8 tag)
  set(queries_file ${CMAKE_CURRENT_BINARY_DIR}/record_search_check.${tag}.txt)
  file(WRITE ${queries_file} "${input}")
  set(args)
  if(DEFINED SAVE)
    file(REMOVE_RECURSE ${SAVE})
    file(MAKE_DIRECTORY ${SAVE})
    set(args --dir ${SAVE}/base --keep --queries-out ${SAVE}/queries.tsv --codes-out ${SAVE}/codes.tsv)
  endif()
  execute_process(COMMAND ${PROGRAM} ${args} INPUT_FILE ${queries_file} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  file(REMOVE ${queries_file})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "record_search failed (${rc}):\n${out}\n${err}")
  endif()
  if(DEFINED SAVE)
    file(WRITE ${SAVE}/cpp.out "${out}")
    message(STATUS "record_search: base, output and queries in ${SAVE}")
    return()
  endif()
endif()

set(failed "")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 header)
  list(GET parts 1 code)
  # Piped answers come after the figures, each after an empty line.
  string(FIND "${out}" "\n\n${header}\n  1. " at REVERSE)
  if(at LESS 0)
    string(APPEND failed "  ${header}: no suggestion\n")
    continue()
  endif()
  string(LENGTH "\n\n${header}\n  1. " skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${out}" ${at} 40 line)
  if(NOT line MATCHES "^ *[0-9]+  ([A-Z0-9-]+) " OR NOT CMAKE_MATCH_1 STREQUAL code)
    string(APPEND failed "  ${header}: first '${CMAKE_MATCH_1}', expected ${code}\n")
  endif()
endforeach()

if(NOT out MATCHES "500 translated names[^\n]*\n  record first ([0-9]+)\\.[0-9]%")
  string(APPEND failed "  no translated-name figure\n")
elseif(CMAKE_MATCH_1 LESS 90)
  string(APPEND failed "  translated names: record first ${CMAKE_MATCH_1}%, expected at least 90%\n")
endif()
if(NOT out MATCHES "[0-9]+ typed queries[^\n]*\n  record first ([0-9]+)\\.[0-9]%")
  string(APPEND failed "  no typed-query figure\n")
elseif(CMAKE_MATCH_1 LESS 90)
  string(APPEND failed "  typed queries: record first ${CMAKE_MATCH_1}%, expected at least 90%\n")
endif()
if(failed)
  message(FATAL_ERROR "record_search answered otherwise:\n${failed}\n${out}")
endif()
