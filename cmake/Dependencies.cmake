# Everything here is installed by scripts/setup from Debian's packages.
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network)
find_package(OpenSSL 3.0 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(spdlog REQUIRED)
find_package(LibArchive REQUIRED)
# The 7z header's numbers are read before libarchive reserves memory for them (sevenzip_header).
find_package(LibLZMA REQUIRED)
find_package(QuaZip-Qt5 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(libp11 REQUIRED IMPORTED_TARGET libp11)
pkg_check_modules(libntlm REQUIRED IMPORTED_TARGET libntlm)
pkg_check_modules(sparsehash REQUIRED IMPORTED_TARGET libsparsehash)

# The libraries are written against the 1.1.1 interface; keep OpenSSL 3's deprecation notes quiet.
add_compile_definitions(OPENSSL_API_COMPAT=0x10101000L)

if(NEXAL_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# Only the benchmarks' references use it; nothing in the adapter links it.
if(NEXAL_BUILD_BENCH)
    find_package(nlohmann_json 3 REQUIRED)
endif()
