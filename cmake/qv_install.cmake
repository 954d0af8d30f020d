# cmake --install: libqvcpp.so, the public header qvcpp/quorvane.h, the kernel
# headers a base build includes (under include/quorvane/, so that their own
# "room/file.h" includes resolve), the CMake package Quorvane (target
# Quorvane::qvcpp, with its version file) and quorvane.pc. Everything of the
# C++ library belongs to the install component "qvcpp".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_KERNEL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)

# The headers a program that builds its own base includes; the install takes
# them with every project header they include, found by following their
# #include "..." lines through the source folders.
set(QV_INSTALL_ENTRY_HEADERS
  ace/core/reporter.h
  dast/base/dast_base.h
  dime/edit/edit_method.h
  tera/list/reader.h
  tera/text/map_config.h
  tera/text/utf8.h)

# qv_header_closure(out entries...): the project headers (paths relative to
# the kernel, support or interface folder) the entries include, directly or
# not, the entries among them; an include no folder holds is left to the
# compiler's own paths.
function(qv_header_closure out)
  set(_todo ${ARGN})
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo _h)
    if(_h IN_LIST _seen)
      continue()
    endif()
    set(_file)
    foreach(_dir ${QV_INCLUDE_DIRS})
      if(EXISTS ${_dir}/${_h})
        set(_file ${_dir}/${_h})
        break()
      endif()
    endforeach()
    if(NOT _file)
      continue()
    endif()
    list(APPEND _seen ${_h})
    # A header of the closure that gains an include changes the closure:
    # configure again when one is edited.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _inc "${_line}")
      list(APPEND _todo ${_inc})
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

qv_header_closure(_headers ${QV_INSTALL_ENTRY_HEADERS} qvcpp/quorvane.h)
foreach(_h ${_headers})
  get_filename_component(_sub ${_h} DIRECTORY)
  foreach(_dir ${QV_INCLUDE_DIRS})
    if(EXISTS ${_dir}/${_h})
      if(_h STREQUAL "qvcpp/quorvane.h")
        install(FILES ${_dir}/${_h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${_sub} COMPONENT qvcpp)
      else()
        install(FILES ${_dir}/${_h} DESTINATION ${QV_INSTALL_KERNEL_INCLUDEDIR}/${_sub} COMPONENT qvcpp)
      endif()
      break()
    endif()
  endforeach()
endforeach()

# The target's include folders for its users are set where it is made.
install(TARGETS qvcpp EXPORT QuorvaneTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qvcpp)
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QV_INSTALL_CMAKEDIR} COMPONENT qvcpp)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/QuorvaneConfig.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/QuorvaneConfig.cmake ${CMAKE_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  DESTINATION ${QV_INSTALL_CMAKEDIR} COMPONENT qvcpp)

# quorvane.pc finds the prefix from its own place, so that an install moved
# or made with --prefix still points at its files.
file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/quorvane.pc.in ${CMAKE_BINARY_DIR}/cmake/quorvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT qvcpp)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane COMPONENT qvcpp)

# The test that a program outside the tree builds and runs against an
# install (examples/consumer): with the sanitizers, the consumer is built
# with them too, since the library then needs their runtimes first.
if(QV_TESTS)
  set(_flags)
  if(QV_SANITIZE)
    set(_flags "-fsanitize=address,undefined")
  endif()
  add_test(NAME qvcpp_consumer COMMAND ${CMAKE_COMMAND} -DQV_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DQV_BUILD_DIR=${CMAKE_BINARY_DIR} -DQV_WORK_DIR=${CMAKE_BINARY_DIR}/consumer_test
    -DQV_LIBDIR=${CMAKE_INSTALL_LIBDIR} -DQV_CXX=${CMAKE_CXX_COMPILER} -DQV_LAUNCHER=${CCACHE_PROGRAM}
    "-DQV_FLAGS=${_flags}" -P ${CMAKE_SOURCE_DIR}/cmake/qv_consumer_test.cmake)
  set_tests_properties(qvcpp_consumer PROPERTIES TIMEOUT 300)
endif()
