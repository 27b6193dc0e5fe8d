# One ctest test per GoogleTest suite of a test program, run after the program is built
# (tests/CMakeLists.txt, huesift_test).  A test program linked with OpenImageIO loads some 260
# libraries before main, about a sixth of a second a start (more under the sanitizers), which a
# test per case paid hundreds of times over; a test per suite pays it once a suite and still
# runs the suites side by side.  The cases named in ALONE are tests of their own (the slowest,
# and those that make test-sanitize leaves out by name), and their suite's test runs the rest.
#
# In: PROGRAM (the test program), OUTPUT (the ctest file to write), WORKING_DIRECTORY, ALONE
# (Suite.Case names, separated by commas), TIMEOUT (seconds to list the cases).
# Each test's COST is its number of cases, the alone ones far above, so that with no timings
# of an earlier run (a clean clone) ctest still starts the long ones first.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT ${TIMEOUT}
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${listing_errors}")
endif()

string(REPLACE "," ";" alone "${ALONE}")
# Brackets (in GetParam()'s comments only) would keep a CMake list from splitting.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite.", "Prefix/Suite.", "Suite/0.  # TypeParam = int"; then "  Case", "  Name/case  #
  # GetParam() = ...", one a line.
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
    set(alone_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(case "${CMAKE_MATCH_1}")
    if(case MATCHES "^DISABLED_" OR suite MATCHES "^(.*/)?DISABLED_")
      continue()
    endif()
    if("${suite}.${case}" IN_LIST alone)
      list(APPEND alone_${suite} "${suite}.${case}")
    else()
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endif()
endforeach()

# A name in ALONE whose suite is here but whose case is not is a renamed or removed case.
foreach(name IN LISTS alone)
  string(REGEX MATCH "^(.*)\\.([^.]+)$" matched "${name}")
  set(named_suite "${CMAKE_MATCH_1}")
  if(named_suite IN_LIST suites AND NOT name IN_LIST alone_${named_suite})
    message(FATAL_ERROR "${PROGRAM} has no case ${name}, listed to run alone")
  endif()
endforeach()

set(script "")
set(names "")
foreach(suite IN LISTS suites)
  if(cases_${suite} GREATER 0)
    set(filter "${suite}.*")
    if(alone_${suite})
      list(JOIN alone_${suite} ":" excluded)
      string(APPEND filter "-${excluded}")
    endif()
    string(APPEND script "add_test([==[${suite}.*]==] [==[${PROGRAM}]==] "
                         "[==[--gtest_filter=${filter}]==] --gtest_brief=1)\n"
                         "set_tests_properties([==[${suite}.*]==] PROPERTIES "
                         "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] COST ${cases_${suite}})\n")
    list(APPEND names "${suite}.*")
  endif()
  foreach(name IN LISTS alone_${suite})
    string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] "
                         "[==[--gtest_filter=${name}]==] --gtest_brief=1)\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES "
                         "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] COST 1000)\n")
    list(APPEND names "${name}")
  endforeach()
endforeach()
list(JOIN names "]==] [==[" names)
string(APPEND script "set(huesift_suite_tests [==[${names}]==])\n")
file(WRITE "${OUTPUT}" "${script}")
