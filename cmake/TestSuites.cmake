# Run as a script after a test program is built (see nexal_test_suites in Modules.cmake):
#   cmake -D PROGRAM=<program> -D OUTPUT=<file> -D WORKING_DIRECTORY=<folder>
#         [-D PROCESSORS=<count>] -P TestSuites.cmake
# Lists the program's cases and writes one add_test per suite into OUTPUT, which ctest reads.
# A suite's time limit grows with its cases: 120 seconds, and 10 more for each case.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 60)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# A suite line is "Suite." (typed suites add "  # TypeParam = ..."); its cases follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
endforeach()

set(script "")
set(processors "")
if(PROCESSORS)
    set(processors " PROCESSORS ${PROCESSORS}")
endif()
foreach(suite IN LISTS suites)
    math(EXPR timeout "120 + 10 * ${cases_${suite}}")
    string(APPEND script
        "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY "
        "[==[${WORKING_DIRECTORY}]==] TIMEOUT ${timeout}${processors})\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
