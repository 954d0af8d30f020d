# The consumer test (cmake -P): installs the C++ library of the build tree
# QV_BUILD_DIR into a fresh prefix below QV_WORK_DIR, then builds
# examples/consumer against it twice, with find_package(Quorvane) and with
# the flags of `pkg-config --cflags --libs quorvane`, and runs both builds on
# the consumer's records. Fails at the first step that fails.
#
#   -DQV_SOURCE_DIR= -DQV_BUILD_DIR= -DQV_WORK_DIR= -DQV_LIBDIR= -DQV_CXX=
#   [-DQV_LAUNCHER=ccache] [-DQV_FLAGS="-fsanitize=..."]
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The first suggestion of a search for a misspelt name must be its record.
function(check_search what exe)
  set(out_dir ${QV_WORK_DIR}/${what})
  file(REMOVE_RECURSE ${out_dir})
  file(MAKE_DIRECTORY ${out_dir})
  run("${what}: running the consumer" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${QV_LIBDIR}
    ${exe} ${QV_SOURCE_DIR}/examples/consumer/people.tsv ${out_dir} "Diter Schmit" Berlin)
  if(NOT run_output MATCHES "8 records\n1\\. +[0-9]+  Dieter Schmidt \\| Lindenallee 3 \\| Berlin\n")
    message(FATAL_ERROR "${what}: unexpected answer:\n${run_output}")
  endif()
  foreach(f people.qvd people.NAME.tera.acc people.STREET.tera.acc people.CITY.tera.acc people.ses people.ldb)
    if(NOT EXISTS ${out_dir}/${f})
      message(FATAL_ERROR "${what}: ${f} was not written")
    endif()
  endforeach()
  message(STATUS "${what}: ${run_output}")
endfunction()

set(prefix ${QV_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${QV_WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${QV_BUILD_DIR} --prefix ${prefix} --component qvcpp)
foreach(f include/qvcpp/quorvane.h include/quorvane/dast/base/dast_base.h
    ${QV_LIBDIR}/cmake/Quorvane/QuorvaneConfig.cmake ${QV_LIBDIR}/cmake/Quorvane/QuorvaneConfigVersion.cmake
    ${QV_LIBDIR}/pkgconfig/quorvane.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the install left out ${f}")
  endif()
endforeach()

# find_package(Quorvane): the consumer's own CMakeLists.txt.
set(launcher)
if(QV_LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${QV_LAUNCHER})
endif()
run("configuring the consumer" ${CMAKE_COMMAND} -S ${QV_SOURCE_DIR}/examples/consumer -B ${QV_WORK_DIR}/build
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${QV_CXX}
  "-DCMAKE_CXX_FLAGS=${QV_FLAGS}" ${launcher})
run("building the consumer" ${CMAKE_COMMAND} --build ${QV_WORK_DIR}/build)
check_search(find_package ${QV_WORK_DIR}/build/consumer)

# pkg-config: one compiler line with the flags it gives.
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${QV_LIBDIR}/pkgconfig
  pkg-config --cflags --libs quorvane)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${QV_FLAGS}")
run("compiling the consumer with the pkg-config flags" ${QV_LAUNCHER} ${QV_CXX} -std=c++20 ${extra}
  ${QV_SOURCE_DIR}/examples/consumer/consumer.cpp ${pc_flags} -o ${QV_WORK_DIR}/consumer_pc)
check_search(pkg-config ${QV_WORK_DIR}/consumer_pc)
