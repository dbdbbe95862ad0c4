// Runs a program and reports its peak resident memory, for the benchmark.
//
// Usage: measure_peak REPORT_FD PROGRAM [ARGUMENT...]
//
// Linux counts the memory of the process that forks a child into the
// child's peak, so a large process cannot read a program's own peak from
// wait4. This launcher is small: it forks the program, waits for it, writes
// its peak in KiB as decimal digits to REPORT_FD, and then ends the way the
// program ended.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kLauncherFailure = 2;
// The shell's convention for a program that a signal ended.
constexpr int kSignalStatusBase = 128;

// Ends the launcher with the signal that ended the program, without a core
// dump of the launcher's own. Should the signal not end it, the status says
// which signal it was.
[[noreturn]] void EndBySignal(int signal_number) {
    const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(signal_number, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    std::_Exit(kSignalStatusBase + signal_number);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fputs("usage: measure_peak REPORT_FD PROGRAM [ARGUMENT...]\n", stderr);
        return kLauncherFailure;
    }
    const int report_fd = std::atoi(argv[1]);
    if (::fcntl(report_fd, F_SETFD, FD_CLOEXEC) != 0) {
        std::perror("measure_peak: report descriptor");
        return kLauncherFailure;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("measure_peak: fork");
        return kLauncherFailure;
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
            return kLauncherFailure;
        }
    }
    if (::dprintf(report_fd, "%ld", usage.ru_maxrss) < 0 || ::close(report_fd) != 0) {
        std::perror("measure_peak: report");
        return kLauncherFailure;
    }
    if (WIFSIGNALED(status)) {
        EndBySignal(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
