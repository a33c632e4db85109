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
        if(NEXAL_BUILD_FUZZ)
            # The dynamic type check keeps a cache of the types it has seen, shared by the whole
            # process, and coverage counts its hit and its miss as edges of every function that
            # checks: a search would then gain edges (one or two per message class) that no input
            # reaches again when run alone, and no corpus could hold what it reaches. The test
            # build, which replays every kept corpus, still checks dynamic types.
            add_compile_options(-fno-sanitize=vptr)
        endif()
    endif()
endif()
