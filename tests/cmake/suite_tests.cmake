# Run by ctest before it runs the tests (see zolt_suite_tests in
# tests/CMakeLists.txt): adds one test per test suite of a test program, a
# process running all of the suite's tests. The sanitizers' start and their
# leak check at the exit cost about half a second of CPU a process, more than
# most unit tests themselves; a process per suite rather than per test pays it
# a fifth as often. Tests of a suite share a process as they do when the
# program is run by hand.
#
# Expects EXE, LIST (a cache of the program's suites), NAME (the tests' prefix, the
# program's area), LABELS, TIMEOUT and DIR.
if(NOT EXISTS "${EXE}")
  add_test("${NAME}_NOT_BUILT" "${EXE}")
  return()
endif()
if(NOT EXISTS "${LIST}" OR "${EXE}" IS_NEWER_THAN "${LIST}")
  execute_process(COMMAND "${EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${DIR}" TIMEOUT 60
    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "${EXE} --gtest_list_tests failed (${result})")
    add_test("${NAME}_NOT_LISTED" "${EXE}" --gtest_list_tests)
    return()
  endif()
  # A suite line starts in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
  # its tests follow, indented. A suite whose every test is disabled runs nothing.
  string(REPLACE ";" "," listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_"
           AND NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND suites "${suite}")
      set(suite "")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  file(WRITE "${LIST}" "${suites}")
endif()
file(READ "${LIST}" suites)
foreach(suite IN LISTS suites)
  add_test("${NAME}.${suite}" "${EXE}" "--gtest_filter=${suite}.*")
  set_tests_properties("${NAME}.${suite}" PROPERTIES LABELS "${LABELS}" TIMEOUT "${TIMEOUT}" WORKING_DIRECTORY "${DIR}")
endforeach()
