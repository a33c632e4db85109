# lld when the toolchain has it (scripts/setup installs it): it links the sanitised test programs
# in a third of the time GNU ld takes, and the test build links some forty of them.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld NEXAL_HAVE_LLD)
if(NEXAL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
