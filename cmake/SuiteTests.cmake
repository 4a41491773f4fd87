# Registers a GoogleTest program's suites with CTest, one test per suite: CTest runs each
# test as a process of its own, and starting one (loading the libraries, the sanitizers'
# set-up and leak check) cost more than most cases; a suite's cases share one. Read by
# CTest before it runs tests (see tests/CMakeLists.txt), so the list follows the program
# without a new configure. A suite shows as passed when its cases passed or skipped.

# The measured seconds of a long suite (tests/SuiteCosts.txt), for the COST property CTest
# orders a parallel run by; empty for any other.
function(plimsa_suite_cost name out)
  if(NOT DEFINED PLIMSA_SUITE_COSTS)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/SuiteCosts.txt" lines REGEX "^[^#]")
    set(PLIMSA_SUITE_COSTS "${lines}" PARENT_SCOPE)
  else()
    set(lines "${PLIMSA_SUITE_COSTS}")
  endif()
  set(${out} "" PARENT_SCOPE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Writes to `out` an add_test for every suite `exe` lists (for every case, when `eachCase`),
# with the properties `properties` (a list of name;value pairs).
function(plimsa_write_suite_tests exe out properties eachCase)
  execute_process(COMMAND "${exe}" --gtest_list_tests WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${exe} could not list its tests (${status}):\n${listing}${errors}")
  endif()
  set(props "")
  foreach(item IN LISTS properties)
    if(NOT item STREQUAL "")
      string(APPEND props " [==[${item}]==]")
    endif()
  endforeach()
  set(script "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, flush left ("Cases/SomeTest." for a parameterised
    # one, perhaps followed by "  # TypeParam = ..."); its cases follow, indented.
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT eachCase)
        plimsa_suite_cost("${suite}" seconds)
        set(cost "")
        if(seconds)
          set(cost " COST ${seconds}")
        endif()
        string(APPEND script "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
                             "set_tests_properties([==[${suite}]==] PROPERTIES${props}${cost})\n")
      endif()
    elseif(eachCase AND line MATCHES "^  ([^ #]+)( .*)?$")
      set(case "${suite}.${CMAKE_MATCH_1}")
      string(APPEND script "add_test([==[${case}]==] [==[${exe}]==] [==[--gtest_filter=${case}]==])\n"
                           "set_tests_properties([==[${case}]==] PROPERTIES${props})\n")
    endif()
  endforeach()
  file(WRITE "${out}" "${script}")
endfunction()
