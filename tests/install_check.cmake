# Installs the build into a scratch prefix and checks that the program, the
# man page, the README, the licence and the mods' death-line patterns land
# where users look for them:
#   cmake -DBUILD=DIR -DPREFIX=DIR -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/scrivel share/man/man1/scrivel.1 share/doc/Scrivel/README.md
             share/doc/Scrivel/LICENSE share/scrivel/obituary-patterns.txt)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
