// nexal-peak-rss OUTFILE PROGRAM [ARGUMENT...]: runs the program and writes its peak resident set
// in KiB to OUTFILE, then exits with its status (128 + the signal when a signal ended it).
//
// A process's peak counts what its parent held when it forked (the copied or shared memory
// before exec), so a test that holds hundreds of megabytes cannot measure its child directly.
// This small program in between can: what it holds when it forks is a few megabytes.
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nexal-peak-rss OUTFILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return 2;
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
