// The runner: starts a child with the descriptors that its options ask
// for, feeds it, collects what it writes, and bounds it in time and output.

#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "failing_calls.hpp"
#include "terminals_and_proc.hpp"

namespace {

// The descriptors that the program gets as 0, 1 and 2; -1 for one that it
// gets closed.
using Handover = std::array<int, 3>;

// The test process may start with some of the descriptors 0 to 2 closed.
// They are opened on /dev/null once, so that no descriptor the harness makes
// can take their places, and the child can dup2 its descriptors into place
// in any order.
void KeepStandardDescriptorsTaken() {
    static const bool taken = [] {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) {
                ThrowSystemError("open /dev/null");
            }
        }
        return true;
    }();
    (void)taken;
}

// Only async-signal-safe calls from here until exec. Every descriptor handed
// over lies above 2 (KeepStandardDescriptorsTaken) and closes on exec, so
// each can be put in place in turn.
[[noreturn]] void BecomeProgram(const ChildOptions& options, const Handover& handover,
                                const std::vector<char*>& argv, const std::vector<char*>& envp) {
    std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{.rlim_cur = options.file_size_limit, .rlim_max = options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    }
    for (std::size_t target = 0; target < handover.size(); ++target) {
        const int fd = static_cast<int>(target);
        if (handover.at(target) < 0) {
            ::close(fd);
        } else {
            ::dup2(handover.at(target), fd);
        }
    }
    FailFromNowOn(options.failing_call);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

std::string ReadWholeFile(const Fd& fd) {
    std::string contents;
    std::array<char, 4096> buffer{};
    ssize_t count = 0;
    while ((count = ::pread(fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(contents.size()))) >
           0) {
        contents.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (count < 0) {
        ThrowSystemError("pread");
    }
    return contents;
}

Pipe MakePacketSocket() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        ThrowSystemError("socketpair");
    }
    return {.read_end = Fd(ends[0]), .write_end = Fd(ends[1])};
}

void SetNonBlocking(const Fd& fd, bool nonblocking) {
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 ||
        ::fcntl(fd.Get(), F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        ThrowSystemError("fcntl");
    }
}

// A regular file in memory, holding `contents`, at offset 0.
Fd MakeFile(const char* name, std::string_view contents) {
    Fd file = Checked(::memfd_create(name, MFD_CLOEXEC), "memfd_create");
    if (::pwrite(file.Get(), contents.data(), contents.size(), 0) != static_cast<ssize_t>(contents.size())) {
        ThrowSystemError("pwrite");
    }
    return file;
}

// A descriptor of the same open file, sharing its offset.
Fd Shared(const Fd& file) { return Checked(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0), "fcntl"); }

// Writes '.' into the pipe until it is full.
void Fill(const Fd& write_end) {
    SetNonBlocking(write_end, true);
    const std::string dots(kSmallestPipe, '.');
    while (::write(write_end.Get(), dots.data(), dots.size()) > 0) {
    }
    if (errno != EAGAIN) {
        ThrowSystemError("write");
    }
}

bool UsesTerminal(const ChildOptions& options) {
    return options.terminal || options.output == OutputKind::kTerminal;
}

// The words as exec takes them: pointers into the strings, then a null one.
std::vector<char*> ExecList(std::vector<std::string>& words) {
    std::vector<char*> list;
    list.reserve(words.size() + 1);
    for (std::string& word : words) {
        list.push_back(word.data());
    }
    list.push_back(nullptr);
    return list;
}

// The test's environment, for the program, with AddressSanitizer's fake
// stacks left out where its memory is watched.
std::vector<std::string> EnvironmentFor(const ChildOptions& options) {
    constexpr std::string_view kAsanOptions = "ASAN_OPTIONS=";
    std::vector<std::string> environment;
    std::string asan_options(kAsanOptions);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        if (options.watch_memory && text.starts_with(kAsanOptions)) {
            asan_options = std::string(text) + ":";
        } else {
            environment.emplace_back(text);
        }
    }
    if (options.watch_memory) {
        environment.push_back(asan_options + "detect_stack_use_after_return=0");
    }
    return environment;
}

}  // namespace

int TimeScale() {
    constexpr int kLargestTimeScale = 100;
    static const int scale = [] {
        const char* text = std::getenv("QUORVELL_TEST_TIME_SCALE");
        if (text == nullptr) {
            return 1;
        }
        // Digits alone: a plus sign, a space, a fraction or an exponent is
        // refused rather than read in part.
        const std::string_view given = text;
        int value = 0;
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), value);
        if (error != std::errc() || end != given.data() + given.size() || value < 1 ||
            value > kLargestTimeScale) {
            throw std::invalid_argument("QUORVELL_TEST_TIME_SCALE takes a whole number from 1 to " +
                                        std::to_string(kLargestTimeScale) +
                                        ", by which the tests' time limits grow; not '" + std::string(given) +
                                        "'");
        }
        return value;
    }();
    return scale;
}

std::chrono::seconds TimeLimit() { return Child::kTimeLimit * TimeScale(); }

Child::Child(const std::string& program, const ChildOptions& options)
    : terminal_(options.terminal),
      terminal_output_(UsesTerminal(options)),
      deadline_(std::chrono::steady_clock::now() + TimeLimit()) {
    // The test must never be killed by a child that stops reading its input.
    // Ignored signals stay ignored across exec, so each child sets its own.
    std::signal(SIGPIPE, SIG_IGN);
    KeepStandardDescriptorsTaken();
    std::vector<std::string> words{program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    const std::vector<char*> argv = ExecList(words);
    std::vector<std::string> environment = EnvironmentFor(options);
    const std::vector<char*> envp = ExecList(environment);

    Pipe error = MakePipe();
    // What the program gets as its standard input and output.
    Fd program_input;
    Fd program_output;
    if (terminal_) {
        Pipe terminal = OpenTerminal();
        input_fd_ = Shared(terminal.read_end);
        program_output = Shared(terminal.write_end);
        output_fd_ = std::move(terminal.read_end);
        program_input = std::move(terminal.write_end);
    } else {
        if (options.input == InputKind::kPipe) {
            Pipe input = MakePipe();
            if (!options.waiting_input.empty() &&
                ::write(input.write_end.Get(), options.waiting_input.data(), options.waiting_input.size()) !=
                    static_cast<ssize_t>(options.waiting_input.size())) {
                ThrowSystemError("write");
            }
            input_fd_ = std::move(input.write_end);
            program_input = std::move(input.read_end);
        } else if (options.input == InputKind::kDirectory) {
            program_input = Checked(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open /");
        } else if (options.input == InputKind::kFile) {
            input_file_fd_ = MakeFile("input", options.waiting_input);
            program_input = Shared(input_file_fd_);
        }
        if (options.output == OutputKind::kPipe || options.output == OutputKind::kPacketSocket) {
            Pipe output = options.output == OutputKind::kPipe ? MakePipe() : MakePacketSocket();
            output_fd_ = std::move(output.read_end);
            program_output = std::move(output.write_end);
        } else if (options.output == OutputKind::kTerminal) {
            Pipe terminal = OpenTerminal();
            output_fd_ = std::move(terminal.read_end);
            program_output = std::move(terminal.write_end);
        } else if (options.output == OutputKind::kDevFull) {
            program_output = Checked(::open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
        } else if (options.output == OutputKind::kFile) {
            output_file_fd_ = MakeFile("output", "");
            program_output = Shared(output_file_fd_);
        }
        if (options.output_pipe_size > 0 &&
            ::fcntl(program_output.Get(), F_SETPIPE_SZ, options.output_pipe_size) < 0) {
            ThrowSystemError("F_SETPIPE_SZ");
        }
        if (options.fill_output) {
            Fill(program_output);
        }
        if (options.nonblocking_input) {
            SetNonBlocking(program_input, true);
        }
        if (options.nonblocking_output || options.fill_output) {
            SetNonBlocking(program_output, options.nonblocking_output);
        }
    }
    // Writes must never block: the child may be writing, not reading.
    if (input_fd_.IsOpen()) {
        SetNonBlocking(input_fd_, true);
    }
    const Handover handover{program_input.Get(), program_output.Get(), error.write_end.Get()};

    pid_ = ::fork();
    if (pid_ < 0) {
        ThrowSystemError("fork");
    }
    if (pid_ == 0) {
        if (terminal_) {
            ::setsid();
            ::ioctl(program_input.Get(), TIOCSCTTY, 0);
        } else {
            // Its own process group, so that a kill reaches the program too.
            ::setpgid(0, 0);
        }
        BecomeProgram(options, handover, argv, envp);
    }
    // Here too: a kill that comes before the child has run must find the
    // group. A terminal's child makes its own session, and so its group.
    if (!terminal_) {
        ::setpgid(pid_, pid_);
    }

    error_fd_ = std::move(error.read_end);
}

Child::~Child() {
    if (pid_ > 0) {
        Kill();
        // A child that the kill missed sees its input end.
        CloseInput();
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::Kill() const {
    // A terminal's child may not yet have made its own group.
    if (::kill(-pid_, SIGKILL) != 0) {
        ::kill(pid_, SIGKILL);
    }
}

bool Child::ReadFrom(Fd& fd, std::string& into) {
    // Larger than any one write of the programs, so that a read on a packet
    // socket takes a whole packet.
    std::array<char, std::size_t{1} << 18> buffer;  // NOLINT(*-member-init): filled by read
    const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
    if (count <= 0) {
        if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            // A pseudo-terminal reports EIO once the child has closed its side.
            fd.Reset();
        }
        return false;
    }
    const auto received = static_cast<std::size_t>(count);
    if (terminal_output_ && &into == &out_) {
        std::remove_copy(buffer.data(), buffer.data() + received, std::back_inserter(into), '\r');
    } else {
        into.append(buffer.data(), received);
    }
    if (into.size() > kOutputLimit) {
        flooded_ = true;
        Kill();
        fd.Reset();
    }
    return true;
}

bool Child::Pump(std::string_view* pending, std::chrono::steady_clock::time_point until) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
        timed_out_ = true;
        Kill();
        return false;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(until, deadline_) - now);
    std::array<pollfd, 3> watched{{
        {.fd = output_fd_.Get(), .events = POLLIN, .revents = 0},
        {.fd = error_fd_.Get(), .events = POLLIN, .revents = 0},
        {.fd = pending != nullptr ? input_fd_.Get() : -1, .events = POLLOUT, .revents = 0},
    }};
    const int ready =
        ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) {
        ThrowSystemError("poll");
    }
    bool moved = false;
    if (watched[0].revents != 0 && ReadFrom(output_fd_, out_)) {
        ++out_reads_;
        moved = true;
    }
    if (watched[1].revents != 0 && ReadFrom(error_fd_, err_)) {
        moved = true;
    }
    if (watched[2].revents != 0) {
        const ssize_t written = ::write(input_fd_.Get(), pending->data(), pending->size());
        if (written >= 0) {
            pending->remove_prefix(static_cast<std::size_t>(written));
            moved = moved || written > 0;
        } else if (errno == EPIPE) {
            *pending = {};
            CloseInput();
        } else if (errno != EINTR && errno != EAGAIN) {
            ThrowSystemError("write");
        }
    }
    if (moved) {
        deadline_ = std::chrono::steady_clock::now() + TimeLimit();
    }
    return true;
}

void Child::Send(std::string_view bytes) {
    while (!bytes.empty() && input_fd_.IsOpen()) {
        if (!Pump(&bytes)) {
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
        if (!output_fd_.IsOpen() || !Pump(nullptr)) {
            return std::string::npos;
        }
    }
}

bool Child::HasEnded() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool Child::Await(const std::function<bool()>& done) {
    while (std::chrono::steady_clock::now() < deadline_) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    timed_out_ = true;
    Kill();
    return false;
}

bool Child::WaitUntilEnded() {
    return Await([this] { return HasEnded(); });
}

bool Child::WaitUntilBlockedWriting() {
    const std::string write_to_output = std::to_string(SYS_write) + " 0x1";
    bool blocked = false;
    Await([&] {
        blocked = CurrentCall(pid_) == write_to_output;
        return blocked || HasEnded();
    });
    return blocked;
}

bool Child::WaitUntilWaitingForInput() {
    const std::string read_from_input = std::to_string(SYS_read) + " 0x0";
    // A program that was waiting in a read before the last bytes were sent
    // shows that read until it is woken: only once the pipe is empty does
    // the read that it shows come after them.
    const auto waiting_bytes = [this] {
        int count = 0;
        if (::ioctl(input_fd_.Get(), FIONREAD, &count) != 0) {
            ThrowSystemError("FIONREAD");
        }
        return count;
    };
    while (input_fd_.IsOpen() && !HasEnded()) {
        if (waiting_bytes() == 0 && CurrentCall(pid_) == read_from_input) {
            // All it wrote before this read is in the pipes by now: it is
            // read too, so that the output is complete up to the wait.
            std::size_t received = 0;
            do {
                received = out_.size() + err_.size();
            } while (Pump(nullptr, std::chrono::steady_clock::now()) &&
                     out_.size() + err_.size() != received);
            return true;
        }
        if (!Pump(nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) {
            return false;
        }
    }
    return false;
}

long Child::AnonymousMemoryKib() const { return AnonymousMemoryKibOf(pid_); }

void Child::CloseInput() {
    if (!terminal_) {
        input_fd_.Reset();
    }
}

void Child::CloseOutput() { output_fd_.Reset(); }

ChildResult Child::Wait() {
    while ((output_fd_.IsOpen() || error_fd_.IsOpen()) && Pump(nullptr)) {
    }
    ChildResult result;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) {
        ThrowSystemError("waitpid");
    }
    pid_ = -1;
    result.out = output_file_fd_.IsOpen() ? ReadWholeFile(output_file_fd_) : std::move(out_);
    if (input_file_fd_.IsOpen()) {
        result.input_offset = ::lseek(input_file_fd_.Get(), 0, SEEK_CUR);
    }
    result.err = std::move(err_);
    result.timed_out = timed_out_;
    result.flooded = flooded_;
    result.output_reads = out_reads_;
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

std::string WhyCannotStart(const ChildOptions& options) {
    if (UsesTerminal(options) && !WhyNoTerminal().empty()) {
        return WhyNoTerminal();
    }
    if (options.failing_call != FailingCall::kNone) {
        return WhyCallsCannotFail();
    }
    return "";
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
    const auto parted =
        static_cast<std::size_t>(std::ranges::mismatch(actual, expected).in1 - actual.begin());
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
