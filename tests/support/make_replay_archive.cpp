// make-replay-archive ARCHIVE [PASSWORD_BASE]: writes the known recorded run of recorded_run.h
// as an archive the import reads. The password is derived from PASSWORD_BASE (the import's
// default base, or its setting, when none is given); the import must be run with the same base.
#include "adapter/replay/replay_passwords.h"
#include "support/recorded_run.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make-replay-archive ARCHIVE [PASSWORD_BASE]\n");
        return 2;
    }
    const std::string base = argc == 3 ? argv[2] : replay::DefaultPassword();
    std::string error;
    if (!testsupport::WriteRecordedRunArchive(argv[1], base, &error)) {
        std::fprintf(stderr, "make-replay-archive: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
