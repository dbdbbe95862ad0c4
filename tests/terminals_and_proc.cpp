#include "terminals_and_proc.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "child_process.hpp"

namespace {

// A process's state, as /proc/PID/stat shows it after its name in
// parentheses: 'S' while it sleeps in a system call; 0 where it cannot be
// read.
char StateOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t name_end = stat.rfind(") ");
    // The last ") " is taken because the name may contain one itself: "42 (a) b) S 1" has its last
    // at index 8, so the state is the 'S' at index 10. An unreadable file leaves the text empty
    // and gives 0.
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0' : stat[name_end + 2];
}

}  // namespace

Pipe OpenTerminal() {
    int main_side = -1;
    int program_side = -1;
    if (::openpty(&main_side, &program_side, nullptr, nullptr, nullptr) != 0) {
        ThrowSystemError("openpty");
    }
    ::fcntl(main_side, F_SETFD, FD_CLOEXEC);
    ::fcntl(program_side, F_SETFD, FD_CLOEXEC);
    return {.read_end = Fd(main_side), .write_end = Fd(program_side)};
}

std::string CurrentCall(pid_t pid) {
    const Fd file(::open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 256> text{};
    // Reading one byte less than the zero-filled array holds keeps the text terminated.
    if (!file.IsOpen() || ::read(file.Get(), text.data(), text.size() - 1) <= 0) {
        return "";
    }
    std::istringstream words(text.data());
    std::string number;
    std::string first_argument;
    words >> number >> first_argument;
    return first_argument.empty() ? number : number + " " + first_argument;
}

long AnonymousMemoryKibOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long kib = 0;
    std::string line;
    while (std::getline(rollup, line)) {
        for (const std::string_view field : {"Anonymous:", "Swap:"}) {
            if (line.starts_with(field)) {
                kib += std::atol(line.c_str() + field.size());
            }
        }
    }
    return kib;
}

const std::string& WhyNoTerminal() {
    static const std::string reason = []() -> std::string {
        try {
            OpenTerminal();
            return "";
        } catch (const std::system_error& error) {
            return std::string("no pseudo-terminal can be opened here: ") + error.what();
        }
    }();
    return reason;
}

const std::string& WhyWaitingCannotBeSeen() {
    static const std::string reason = []() -> std::string {
        // Tried on a child that waits in a read, as the programs are watched:
        // a kernel may hide another process's system call, and an emulator
        // shows its own calls, with the host's numbers.
        Pipe held = MakePipe();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ThrowSystemError("fork");
        }
        if (pid == 0) {
            // Were the child to keep its own copy of the write end, its read would never meet the
            // end of the pipe.
            held.write_end.Reset();
            std::array<char, 1> byte{};
            ::_exit(static_cast<int>(::read(held.read_end.Get(), byte.data(), byte.size())));
        }
        std::ostringstream read_call;
        // The number stays decimal and only the descriptor is hexadecimal, to match CurrentCall:
        // descriptor 10 ends in "0xa".
        read_call << SYS_read << " 0x" << std::hex << held.read_end.Get();
        // The child sleeps in nothing but its read.
        const auto deadline = std::chrono::steady_clock::now() + TimeLimit();
        char state = StateOf(pid);
        while (state != 'S' && state != '\0' && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = StateOf(pid);
        }
        std::string why;
        std::string shown;
        if (state == '\0') {
            why = "/proc/PID/stat cannot be read here, to tell when a process waits";
        } else if (shown = CurrentCall(pid); shown.empty()) {
            why = std::string("/proc/PID/syscall cannot be read here: ") + std::strerror(errno);
        } else if (shown != read_call.str()) {
            why = "/proc/PID/syscall does not show the call that a process waits in here: '" + shown +
                  "' for a read, which is '" + read_call.str() + "'";
        }
        // Closing this end finishes the child's read, so it must come before the wait, which would
        // otherwise never return.
        held.write_end.Reset();
        ::waitpid(pid, nullptr, 0);
        return why;
    }();
    return reason;
}
