# A static library of a module folder (a folder holds one, or one per layer where it has several):
# nexal_module(<name> SOURCES ... [DEPS ...]).
# Sources include each other from the src root: #include "lib_base/stringz.h".
function(nexal_module name)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
    add_library(nexal_${name} STATIC ${M_SOURCES})
    target_include_directories(nexal_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(nexal_${name} PUBLIC ${M_DEPS})
    add_library(nexal::${name} ALIAS nexal_${name})
endfunction()

# One GoogleTest executable: nexal_test(<name> SOURCES ... [DEPS ...]).
# Tests include their shared fixtures from the tests root: #include "support/log_capture.h".
#
# The sources are compiled a few at a time in one unit (a unity build): most of a test unit's
# time goes to generating the same GoogleTest, library and sanitizer code again, which a shared
# unit does once. ctest runs the program once per test suite (--gtest_filter=Suite.*), named by
# the suite, rather than once per case: the cases of a suite then share one process start.
function(nexal_test name)
    cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    nexal_test_suites(${name})
endfunction()

# Registers one ctest test per GoogleTest suite of the program: after each build the program
# lists its cases (cmake/TestSuites.cmake writes the list), and ctest reads that list. A program
# whose suites each keep several processes busy says how many in its NEXAL_TEST_PROCESSORS
# property, so that ctest -j counts them.
function(nexal_test_suites name)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${name}>" -D "OUTPUT=${list_file}"
                -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
                -D "PROCESSORS=$<TARGET_PROPERTY:${name},NEXAL_TEST_PROCESSORS>"
                -P "${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake"
        BYPRODUCTS "${list_file}"
        VERBATIM)
    file(WRITE "${include_file}"
        "if(EXISTS \"${list_file}\")\n"
        "    include(\"${list_file}\")\n"
        "else()\n"
        "    add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One benchmark program: nexal_bench(<name> [QUICK] SOURCES ... [DEPS ...]) makes bench_<name>
# (all of them: the target nexal_bench_programs). With QUICK, a build with tests also runs it
# once with --quick, which checks that the program and its reference agree and asserts no time.
# Not under ThreadSanitizer: it cannot see the locks inside Debian's Qt, which every queued
# signal of a benchmark passes through.
function(nexal_bench name)
    cmake_parse_arguments(B "QUICK" "" "SOURCES;DEPS" ${ARGN})
    add_executable(bench_${name} ${B_SOURCES})
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench
                                                     ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(bench_${name} PRIVATE ${B_DEPS})
    add_dependencies(nexal_bench_programs bench_${name})
    if(B_QUICK AND NEXAL_BUILD_TESTS AND NOT NEXAL_SANITIZE MATCHES "thread")
        add_test(NAME bench.${name} COMMAND bench_${name} --quick)
        set_tests_properties(bench.${name} PROPERTIES TIMEOUT 120)
    endif()
endfunction()
