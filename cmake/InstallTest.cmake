# The installed program, as `cmake --install` makes it, run from its installed tree:
#   cmake -DBUILD=<build folder> -DPREFIX=<prefix> -DWORK=<folder> -DCOUNTER=<plimsa-child-OpenCounter>
#         -P InstallTest.cmake
# installs the build into a fresh temporary folder as a DESTDIR, checks that the tree holds
# the program, its unpack helper, the desktop entry and the icons and nothing else, then runs
# the installed program's self-check (SelfCheckTest.cmake, working in <WORK>) while counting
# the opens of the installed helper: the self-check unpacks the demo's Holiday set, so the
# helper must have been run, not bsdtar. The installed program never takes the build
# folder's helper.
get_filename_component(WORK "${WORK}" ABSOLUTE)
file(REMOVE_RECURSE "${WORK}")
# The tree stands outside the build folder, as an installed program does: only a program
# inside the build folder may take the build's helper.
execute_process(COMMAND mktemp -d -t veldrian-install.XXXXXXXX OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
function(fail text)
  file(REMOVE_RECURSE "${root}")
  message(FATAL_ERROR "${text}")
endfunction()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${root}" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  fail("cmake --install ended with ${status}:\n${output}${errors}")
endif()

string(REGEX REPLACE "^/" "" tree "${PREFIX}")
set(expected "${tree}/bin/veldrian" "${tree}/libexec/veldrian/plimsa-unpack"
             "${tree}/share/applications/org.veldrian.Veldrian.desktop")
foreach(side 16 32 128 256 512)
  list(APPEND expected "${tree}/share/icons/hicolor/${side}x${side}/apps/org.veldrian.Veldrian.png")
endforeach()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " foundText "${found}")
  string(REPLACE ";" "\n  " expectedText "${expected}")
  fail("The installed tree holds\n  ${foundText}\nnot\n  ${expectedText}")
endif()
set(helper "${root}/${tree}/libexec/veldrian/plimsa-unpack")

execute_process(
  COMMAND "${COUNTER}" "${helper}" ${CMAKE_COMMAND} "-DPROGRAM=${root}/${tree}/bin/veldrian" "-DWORK=${WORK}/selfcheck"
          -P "${CMAKE_CURRENT_LIST_DIR}/SelfCheckTest.cmake"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${errors}${output}")
if(NOT status STREQUAL "0")
  fail("The installed program's self-check did not pass (status ${status})")
endif()
if(NOT output MATCHES "(^|\n)opened ([0-9]+)\n$" OR CMAKE_MATCH_2 EQUAL 0)
  fail("The installed program never ran its installed helper: the Holiday set went to another one, or to bsdtar")
endif()
message("the installed helper was run (${CMAKE_MATCH_2} opens seen)")
file(REMOVE_RECURSE "${WORK}" "${root}")
