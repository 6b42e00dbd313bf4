# Run after a test executable is linked: lists its cases and writes a CTest file with one test
# per suite, so the sanitizer start, the GL context and the compiled shaders of a process serve
# every case of the suite. A failing case still prints its own "[  FAILED  ] Suite.Case" line.
# The including file sets gridal_suite_properties: further properties of every suite.
# With -DSPLIT_PARAMETERS=ON a value-parameterised suite ("Prefix/Suite", cases "Case/param")
# becomes one test per parameter ("Prefix/Suite/param"), so a long suite of several forms runs
# on as many processors.
#
#   cmake -DEXECUTABLE=path -DCTEST_FILE=path -DLABEL=name -DWORKING_DIR=path
#         [-DSPLIT_PARAMETERS=ON] -P GtestSuites.cmake
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${EXECUTABLE} failed (${result}):\n${listing}")
endif()

# Suite lines stand at the start of a line and end with "." (a typed suite adds a comment);
# case lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(tests "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    elseif(NOT (SPLIT_PARAMETERS AND suite MATCHES "/"))
      list(APPEND tests "${suite}|${suite}.*")
    endif()
  elseif(suite AND SPLIT_PARAMETERS AND suite MATCHES "/" AND line MATCHES "^  [^ ]+/([^ /]+)( +#.*)?$")
    list(APPEND tests "${suite}/${CMAKE_MATCH_1}|${suite}.*/${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES tests)
foreach(entry IN LISTS tests)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  string(APPEND script
    "add_test([==[${LABEL}:${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${LABEL}:${name}]==] PROPERTIES LABELS [==[${LABEL}]==]"
    " WORKING_DIRECTORY [==[${WORKING_DIR}]==] \${gridal_suite_properties})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
