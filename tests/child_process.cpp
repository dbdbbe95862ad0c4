#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Only async-signal-safe calls from here until exec.
[[noreturn]] void BecomeProgram(const ChildOptions& options, const std::vector<char*>& argv) {
    std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.input == InputKind::kClosed) {
        ::close(STDIN_FILENO);
    } else if (options.input == InputKind::kDirectory) {
        const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
        ::dup2(directory, STDIN_FILENO);
        ::close(directory);
    }
    if (options.output == OutputKind::kClosed) {
        ::close(STDOUT_FILENO);
    } else if (options.output == OutputKind::kDevFull) {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
        ::close(full);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Where the launcher reports the program's peak memory.
constexpr int kReportFd = 3;

long ReadPeakMemory(int fd) {
    std::array<char, 32> digits{};
    const ssize_t count = ::read(fd, digits.data(), digits.size() - 1);
    return count > 0 ? std::atol(digits.data()) : 0;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe MakePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        ThrowSystemError("pipe2");
    }
    return {ends[0], ends[1]};
}

Pipe MakePacketSocket() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        ThrowSystemError("socketpair");
    }
    return {ends[0], ends[1]};
}

// When the running test's time is up. GoogleTest keeps the test's start on
// the system clock; it is carried over to the steady clock here.
std::chrono::steady_clock::time_point TestDeadline() {
    const auto now = std::chrono::steady_clock::now();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return now + Child::kTestTimeLimit;
    }
    const std::chrono::system_clock::time_point started{
        std::chrono::milliseconds(test->result()->start_timestamp())};
    return now + (started + Child::kTestTimeLimit - std::chrono::system_clock::now());
}

}  // namespace

Child::Child(const std::string& program, const ChildOptions& options)
    : terminal_(options.terminal), deadline_(TestDeadline()) {
    // The test must never be killed by a child that stops reading its input.
    // Ignored signals stay ignored across exec, so each child sets its own.
    std::signal(SIGPIPE, SIG_IGN);
    const Pipe report = MakePipe();
    std::vector<std::string> words{MEASURE_PEAK_PROGRAM, std::to_string(kReportFd), program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const Pipe error = MakePipe();
    Pipe input;
    Pipe output;
    int terminal_main = -1;
    int terminal_side = -1;
    if (terminal_) {
        if (::openpty(&terminal_main, &terminal_side, nullptr, nullptr, nullptr) != 0) {
            ThrowSystemError("openpty");
        }
        ::fcntl(terminal_main, F_SETFD, FD_CLOEXEC);
    } else {
        input = MakePipe();
        output = options.output == OutputKind::kPacketSocket ? MakePacketSocket() : MakePipe();
    }

    pid_ = ::fork();
    if (pid_ < 0) {
        ThrowSystemError("fork");
    }
    if (pid_ == 0) {
        if (terminal_) {
            ::setsid();
            ::ioctl(terminal_side, TIOCSCTTY, 0);
            ::dup2(terminal_side, STDIN_FILENO);
            ::dup2(terminal_side, STDOUT_FILENO);
        } else {
            ::dup2(input.read_end, STDIN_FILENO);
            ::dup2(output.write_end, STDOUT_FILENO);
        }
        ::dup2(error.write_end, STDERR_FILENO);
        ::dup2(report.write_end, kReportFd);
        // Its own process group, so that a timeout kills the program too.
        if (!terminal_) {
            ::setpgid(0, 0);
        }
        BecomeProgram(options, argv);
    }

    ::close(error.write_end);
    error_fd_ = error.read_end;
    ::close(report.write_end);
    report_fd_ = report.read_end;
    if (terminal_) {
        ::close(terminal_side);
        output_fd_ = terminal_main;
        input_fd_ = ::fcntl(terminal_main, F_DUPFD_CLOEXEC, 0);
    } else {
        ::close(input.read_end);
        ::close(output.write_end);
        input_fd_ = input.write_end;
        output_fd_ = output.read_end;
        if (options.output == OutputKind::kClosed || options.output == OutputKind::kDevFull) {
            CloseFd(output_fd_);
        }
    }
    // Writes must never block: the child may be writing, not reading.
    ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
    if (pid_ > 0) {
        Kill();
        ::waitpid(pid_, nullptr, 0);
    }
    CloseFd(input_fd_);
    CloseFd(output_fd_);
    CloseFd(error_fd_);
    CloseFd(report_fd_);
}

void Child::Kill() const { ::kill(-pid_, SIGKILL); }

bool Child::ReadFrom(int& fd, std::string& into) {
    // Larger than any one write of the programs, so that a read on a packet
    // socket takes a whole packet.
    std::array<char, std::size_t{1} << 18> buffer;  // NOLINT(*-member-init): filled by read
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count <= 0) {
        if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            // A pseudo-terminal reports EIO once the child has closed its side.
            CloseFd(fd);
        }
        return false;
    }
    const auto received = static_cast<std::size_t>(count);
    if (terminal_ && &into == &out_) {
        std::remove_copy(buffer.data(), buffer.data() + received, std::back_inserter(into), '\r');
    } else {
        into.append(buffer.data(), received);
    }
    if (into.size() > kOutputLimit) {
        flooded_ = true;
        Kill();
        CloseFd(fd);
    }
    return true;
}

bool Child::Pump(std::string_view* pending) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        timed_out_ = true;
        Kill();
        return false;
    }
    std::array<pollfd, 3> watched{{
        {output_fd_, POLLIN, 0},
        {error_fd_, POLLIN, 0},
        {pending != nullptr ? input_fd_ : -1, POLLOUT, 0},
    }};
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
        ThrowSystemError("poll");
    }
    if (watched[0].revents != 0 && ReadFrom(output_fd_, out_)) {
        ++out_reads_;
    }
    if (watched[1].revents != 0) {
        ReadFrom(error_fd_, err_);
    }
    if (watched[2].revents != 0) {
        const ssize_t written = ::write(input_fd_, pending->data(), pending->size());
        if (written >= 0) {
            pending->remove_prefix(static_cast<std::size_t>(written));
        } else if (errno == EPIPE) {
            *pending = {};
            CloseInput();
        } else if (errno != EINTR && errno != EAGAIN) {
            ThrowSystemError("write");
        }
    }
    return true;
}

void Child::Send(std::string_view bytes) {
    while (!bytes.empty() && input_fd_ >= 0) {
        if (!Pump(&bytes)) {
            return;
        }
    }
}

void Child::SendUntilClosed(std::string_view chunk) {
    while (input_fd_ >= 0) {
        Send(chunk);
        if (timed_out_) {
            return;
        }
    }
}

std::size_t Child::WaitFor(std::string_view text, std::size_t from) {
    while (true) {
        const std::size_t found = out_.find(text, std::min(from, out_.size()));
        if (found != std::string::npos) {
            return found + text.size();
        }
        if (output_fd_ < 0 || !Pump(nullptr)) {
            return std::string::npos;
        }
    }
}

void Child::CloseInput() {
    if (!terminal_) {
        CloseFd(input_fd_);
    }
}

void Child::CloseOutput() { CloseFd(output_fd_); }

ChildResult Child::Wait() {
    while ((output_fd_ >= 0 || error_fd_ >= 0) && Pump(nullptr)) {
    }
    ChildResult result;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) {
        ThrowSystemError("waitpid");
    }
    pid_ = -1;
    result.out = std::move(out_);
    result.err = std::move(err_);
    result.timed_out = timed_out_;
    result.flooded = flooded_;
    result.output_reads = out_reads_;
    result.peak_memory_kib = ReadPeakMemory(report_fd_);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ChildResult Child::Finish() {
    CloseInput();
    return Wait();
}

ChildResult RunProgram(const std::string& program, std::string_view input, const ChildOptions& options) {
    Child child(program, options);
    child.Send(input);
    return child.Finish();
}

testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto parted = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin());
    constexpr std::size_t kContext = 60;
    const std::size_t from = parted > kContext ? parted - kContext : 0;
    return testing::AssertionFailure()
           << "outputs part at byte " << parted << " (lengths " << actual.size() << " and " << expected.size()
           << ")\n  actual:   " << testing::PrintToString(std::string(actual.substr(from, 2 * kContext)))
           << "\n  expected: " << testing::PrintToString(std::string(expected.substr(from, 2 * kContext)));
}

namespace {

void ExpectExit(const ChildResult& result, int status, const std::string& error_output) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.flooded);
    EXPECT_EQ(result.err, error_output);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, status);
}

}  // namespace

void ExpectQuietExit(const ChildResult& result, int status) { ExpectExit(result, status, ""); }

void ExpectFailure(const ChildResult& result, const std::string& message) { ExpectExit(result, 1, message); }
