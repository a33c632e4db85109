if(NEXAL_SANITIZE)
    string(REPLACE "," ";" _nexal_sanitizers "${NEXAL_SANITIZE}")
    foreach(_s IN LISTS _nexal_sanitizers)
        if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
            message(FATAL_ERROR "Unknown sanitizer '${_s}' in NEXAL_SANITIZE")
        endif()
    endforeach()
    add_compile_options(-fsanitize=${NEXAL_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${NEXAL_SANITIZE})
    if("undefined" IN_LIST _nexal_sanitizers)
        # A report that does not stop the test is a report nobody reads.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# The fuzz build instruments every library for coverage; only the fuzz targets get libFuzzer's
# main (tests/fuzz).
if(NEXAL_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
