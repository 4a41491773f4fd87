# Registers a GoogleTest program's suites with CTest: CTest runs each test as a process of
# its own, and starting one (loading the libraries, the sanitizers' set-up and leak check,
# about half a processor-second under AddressSanitizer) cost more than most cases. So each
# long suite (tests/SuiteCosts.txt) is a test of its own, started first, and the short ones
# of a program share a process in groups of a few, named after their suites joined by "+"
# (ctest -R SuiteName still finds a suite's group). Read by CTest before it runs tests (see
# tests/CMakeLists.txt), so the list follows the program without a new configure. A test
# shows as passed when its cases passed or skipped.

# Short suites per process: few enough that the groups still spread over the cores.
set(PLIMSA_SHORT_SUITES_PER_TEST 10)

# The measured seconds of a long suite (tests/SuiteCosts.txt), for the COST property CTest
# orders a parallel run by; empty for any other. A suite marked "cases" there is run a case
# to a process (`split` set to ON): run whole under AddressSanitizer, it would come near a
# test's time limit on a busy machine, and its cases may spread over the cores.
function(plimsa_suite_cost name out)
  set(split "${ARGV2}")
  if(NOT DEFINED PLIMSA_SUITE_COSTS)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/SuiteCosts.txt" lines REGEX "^[^#]")
    set(PLIMSA_SUITE_COSTS "${lines}" PARENT_SCOPE)
  else()
    set(lines "${PLIMSA_SUITE_COSTS}")
  endif()
  set(${out} "" PARENT_SCOPE)
  if(split)
    set(${split} OFF PARENT_SCOPE)
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([0-9]+)( cases)?$" AND CMAKE_MATCH_1 STREQUAL name)
      set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
      if(split AND CMAKE_MATCH_3)
        set(${split} ON PARENT_SCOPE)
      endif()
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
  set(short "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, flush left ("Cases/SomeTest." for a parameterised
    # one, perhaps followed by "  # TypeParam = ..."); its cases follow, indented.
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(casesAlone OFF)
      if(NOT eachCase)
        plimsa_suite_cost("${suite}" seconds casesAlone)
        if(casesAlone)
          # Its cases are registered one by one below.
        elseif(seconds)
          string(APPEND script "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
                               "set_tests_properties([==[${suite}]==] PROPERTIES${props} COST ${seconds})\n")
        else()
          list(APPEND short "${suite}")
          list(LENGTH short count)
          if(count EQUAL PLIMSA_SHORT_SUITES_PER_TEST)
            plimsa_append_group(script "${exe}" "${short}" "${props}")
            set(short "")
          endif()
        endif()
      endif()
    elseif((eachCase OR casesAlone) AND line MATCHES "^  ([^ #]+)( .*)?$")
      set(case "${suite}.${CMAKE_MATCH_1}")
      set(cost "")
      if(casesAlone)
        set(cost " COST ${seconds}")
      endif()
      string(APPEND script "add_test([==[${case}]==] [==[${exe}]==] [==[--gtest_filter=${case}]==])\n"
                           "set_tests_properties([==[${case}]==] PROPERTIES${props}${cost})\n")
    endif()
  endforeach()
  if(short)
    plimsa_append_group(script "${exe}" "${short}" "${props}")
  endif()
  file(WRITE "${out}" "${script}")
endfunction()

# Appends to the variable named `var` one test that runs the suites `suites` of `exe`.
function(plimsa_append_group var exe suites props)
  list(JOIN suites "+" name)
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  set(text "${${var}}")
  string(APPEND text "add_test([==[${name}]==] [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n"
                     "set_tests_properties([==[${name}]==] PROPERTIES${props})\n")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
