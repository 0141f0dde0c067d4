# Installs the build tree BUILD into a fresh prefix under it, as the README's set-up does,
# and checks that the three tools, their man pages and the docs pages arrive.
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed: ${status}")
endif()
foreach(tool smearprep smearix smearcube)
  foreach(file "bin/${tool}" "share/man/man1/${tool}.1")
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endforeach()
# smearcube's page with its OPTIONS filled in from the options table, not the bare template.
file(READ "${prefix}/share/man/man1/smearcube.1" page)
string(FIND "${page}" "generated from smearcube/tool/options.cpp\n.TP\n" filled)
if(filled EQUAL -1)
  message(FATAL_ERROR "share/man/man1/smearcube.1 lacks the options of the options table")
endif()
# The pages the man pages point to.
if(NOT EXISTS "${prefix}/share/doc/smeartools/options.md")
  message(FATAL_ERROR "not installed: share/doc/smeartools/options.md")
endif()
file(REMOVE_RECURSE "${prefix}")
