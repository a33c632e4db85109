# Configures the project as a clone without the shared folder beside it: configuring must stop
# with one message that names what is missing and where CI provides it.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -P configure_check.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G Ninja
            "-DNEXAL_SHARED_DIR=${WORK}/no-shared"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(result EQUAL 0)
    message(FATAL_ERROR "configuring without the shared folder succeeded:\n${out}")
endif()
# CMake indents and may break the message's lines: compare without the line structure.
string(REGEX REPLACE "[ \n]+" " " text "${err}")
foreach(piece
        "The end-to-end tests cannot run; missing:"
        "the DAP schema and its validator: ${WORK}/no-shared/dap/debugAdapterProtocol.json and ${WORK}/no-shared/tools/dap-validate"
        "from the shared folder that CI places beside the clone (../shared)"
        "-DNEXAL_E2E_TESTS=OFF")
    string(FIND "${text}" "${piece}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the message lacks \"${piece}\":\n${err}")
    endif()
endforeach()
string(REGEX MATCHALL "CMake Error" errors "${err}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "${count} errors instead of one:\n${err}")
endif()
