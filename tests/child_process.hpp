// Runs a built program as a child process, feeds it bytes and collects what
// it writes and its exit status, each child bounded in time and in what it
// keeps of the output.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.hpp"

// The smallest pipe that Linux makes: one page.
constexpr int kSmallestPipe = 4096;

// A file is a regular file, shared with the test, which reads where the
// program left its offset once the program has ended.
enum class InputKind { kPipe, kClosed, kDirectory, kFile };
// On a packet socket every write of the program arrives as one packet, so
// the output's reads count the program's writes. A file is read back once
// the program has ended. A terminal is the program's side of a
// pseudo-terminal, and its carriage returns are dropped from the output read
// back.
enum class OutputKind { kPipe, kPacketSocket, kClosed, kDevFull, kFile, kTerminal };
// A system call that fails with EIO in the program, as on a failing device:
// closing its standard output, reading its standard input, or writing one
// byte to its standard output (a lone line feed, which the line-by-line
// writes to a terminal make a write of its own).
enum class FailingCall { kNone, kCloseOutput, kReadInput, kOneByteWrite };

struct ChildOptions {
    std::vector<std::string> arguments{};
    InputKind input = InputKind::kPipe;
    OutputKind output = OutputKind::kPipe;
    // Bytes that wait in the input when the program starts: the file's
    // contents, or what is in the pipe (no more than it holds, 64 KiB).
    std::string waiting_input{};
    // Standard input and output are one pseudo-terminal, as at a console,
    // and it is the program's controlling terminal. Its carriage returns are
    // dropped from the output read back.
    bool terminal = false;
    bool ignore_sigpipe = false;
    // The program's end of the input or output pipe is in non-blocking mode.
    bool nonblocking_input = false;
    bool nonblocking_output = false;
    // The output pipe's capacity in bytes, when not the system's default;
    // kSmallestPipe, say, for a program whose writes are to block soon.
    int output_pipe_size = 0;
    // The output pipe is filled with '.' before the program starts.
    bool fill_output = false;
    // The largest file the program may write (RLIMIT_FSIZE), with SIGXFSZ
    // ignored, so that a write beyond it fails with EFBIG.
    rlim_t file_size_limit = RLIM_INFINITY;
    FailingCall failing_call = FailingCall::kNone;
    // The program's memory is watched (Child::AnonymousMemoryKib): under
    // AddressSanitizer, its fake stacks are left out. They grow by up to some
    // 1 MiB with the call paths that a run happens to take, whatever the
    // size of its input.
    bool watch_memory = false;
};

struct ChildResult {
    std::string out;
    std::string err;
    int exit_status = -1;          // -1 unless the child exited
    int signal = 0;                // the signal that ended the child, if any
    std::size_t output_reads = 0;  // on a packet socket, the program's writes
    off_t input_offset = -1;       // with InputKind::kFile, the file's offset at the end
    bool timed_out = false;
    bool flooded = false;  // killed for writing more than the harness keeps
};

class Child {
public:
    // A child is killed once it has gone this long, times TimeScale(),
    // without writing anything or taking any of its input: a program that
    // hangs or loops fails its test in good time, while one that works
    // slowly on a loaded machine is not cut short.
    static constexpr std::chrono::seconds kTimeLimit{20};
    // A child is killed when it writes more than this to either stream, so
    // that a program that floods its output cannot exhaust the memory.
    static constexpr std::size_t kOutputLimit = std::size_t{64} << 20;

    explicit Child(const std::string& program, const ChildOptions& options = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child();

    // Writes all the bytes, reading the child's output meanwhile. Stops
    // early, without error, when the child no longer reads its input.
    void Send(std::string_view bytes);
    // Waits until the output from position `from` on contains `text`, and
    // returns the position just after it; npos if the output ended first.
    std::size_t WaitFor(std::string_view text, std::size_t from = 0);
    [[nodiscard]] const std::string& Output() const { return out_; }
    // These two wait without reading the child's output, so that a full
    // output pipe stays full. Each returns false if the time limit passed
    // first.
    // Waits until the child has ended; Wait() then collects it.
    bool WaitUntilEnded();
    // Waits until the program is blocked in a write to its standard output,
    // as its process's current system call shows; false if it ended first.
    // Needs /proc/PID/syscall (WhyWaitingCannotBeSeen).
    bool WaitUntilBlockedWriting();
    // Waits, reading the child's output meanwhile, until the program has
    // taken all the input sent so far and waits in a read of its standard
    // input, as its process's current system call shows; the output then
    // holds all that it wrote before that read. False if it ended, or closed
    // its input, first. Needs /proc/PID/syscall (WhyWaitingCannotBeSeen).
    bool WaitUntilWaitingForInput();
    // The program's anonymous memory, in KiB (AnonymousMemoryKibOf); 0
    // where it cannot be read.
    [[nodiscard]] long AnonymousMemoryKib() const;

    void CloseInput();
    // Closes the reading end of the child's standard output.
    void CloseOutput();
    // Waits for the child to end, leaving its input as it is.
    ChildResult Wait();
    // Closes the child's input, then waits for it to end.
    ChildResult Finish();

private:
    // One round of waiting, until `until` at the latest: writes some of
    // `pending` if given, reads what has arrived, and moves the time limit
    // on if either moved. Returns false once the time limit has passed.
    bool Pump(std::string_view* pending, std::chrono::steady_clock::time_point until);
    bool Pump(std::string_view* pending) { return Pump(pending, deadline_); }
    // Returns whether it read anything.
    bool ReadFrom(Fd& fd, std::string& into);
    [[nodiscard]] bool HasEnded() const;
    // Checks `done` every 10 ms until it holds or the time limit passes.
    bool Await(const std::function<bool()>& done);
    void Kill() const;

    pid_t pid_ = -1;
    Fd input_fd_;
    Fd output_fd_;
    Fd error_fd_;
    Fd output_file_fd_;  // with OutputKind::kFile
    Fd input_file_fd_;   // with InputKind::kFile
    bool terminal_ = false;
    bool terminal_output_ = false;
    bool timed_out_ = false;
    bool flooded_ = false;
    std::size_t out_reads_ = 0;
    std::string out_;
    std::string err_;
    std::chrono::steady_clock::time_point deadline_;
};

// The factor by which the time limits grow on a slow machine: the whole
// number in the environment variable QUORVELL_TEST_TIME_SCALE, 1 where it is
// not set. Throws std::invalid_argument, naming the variable and what it
// takes, where it holds anything else.
int TimeScale();

// Child::kTimeLimit times TimeScale().
std::chrono::seconds TimeLimit();

// Why a child with these options cannot be started here: no pseudo-terminal
// can be opened (no devpts), or no system call can be made to fail
// (FailingCall), as where a kernel or an emulator refuses seccomp filters.
// Empty where it can. A test that needs it is skipped with the reason.
std::string WhyCannotStart(const ChildOptions& options);

// Why a process's current system call cannot be read here, from
// /proc/PID/syscall, which hardened kernels may hide; empty where it can.
const std::string& WhyWaitingCannotBeSeen();

// Runs `run` on each case of a table (a struct with a `name` and the
// child's `options`) whose child can be started here, under the case's
// name. The other cases are named with the reason, and the test is reported
// skipped once the rest have run.
template <typename Case, typename Run>
void RunCasesThatCanStart(const std::vector<Case>& cases, const Run& run) {
    std::string skipped;
    for (const Case& one : cases) {
        if (const std::string why = WhyCannotStart(one.options); !why.empty()) {
            skipped.append(skipped.empty() ? "" : "; ").append(one.name).append(" (").append(why).append(")");
            continue;
        }
        SCOPED_TRACE(one.name);
        run(one);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "cases not run here: " << skipped;
    }
}

ChildResult RunProgram(const std::string& program, std::string_view input, const ChildOptions& options = {});

// Compares outputs byte for byte; on a mismatch it shows where they part,
// rather than printing outputs that may be megabytes long.
testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// The child ended by itself with this status, within the time limit and
// the output limit, and wrote nothing to standard error.
void ExpectQuietExit(const ChildResult& result, int status);

// The child ended by itself with status 1 after writing this message, and
// nothing else, to standard error.
void ExpectFailure(const ChildResult& result, const std::string& message);
