// Runs a program and reports its peak resident memory.
//
// Usage: measure_peak REPORT_FD PROGRAM [ARGUMENT...]
//
// Linux counts the memory of the process that forks a child into the
// child's peak, so a test process that holds megabytes of input cannot read
// a program's own peak from wait4. This launcher is small: it forks the
// program, waits for it, writes its peak in KiB as decimal digits to
// REPORT_FD, and then ends the way the program ended.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fputs("usage: measure_peak REPORT_FD PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const int report_fd = std::atoi(argv[1]);
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("measure_peak: fork");
        return 2;
    }
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        std::perror("measure_peak: exec");
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("measure_peak: wait4");
            return 2;
        }
    }
    ::dprintf(report_fd, "%ld", usage.ru_maxrss);
    ::close(report_fd);
    if (WIFSIGNALED(status)) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
