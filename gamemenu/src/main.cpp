// gamemenu: a console menu of two small games, a number-guessing game with
// hints and a lottery of five numbers. It talks to a person through standard
// input and standard output only.

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string_view>

namespace {

constexpr std::string_view kWelcome = "Welcome to the Quorvell \n";
constexpr std::string_view kChooseHeading = "Please choose from the following: \n";
constexpr std::string_view kMenuEntries = "1) Random Number Game \n2) Lottery \n3) Exit \n";
constexpr std::string_view kInvalidEntry = "\n*That was not a valid choice* \n\n";
constexpr std::string_view kGoodbye = "\nGoodbye";

constexpr std::string_view kGuessPrompt = "Please choose a number between 0 and 100: \n";
constexpr std::string_view kGuessOutOfRange = "Your guess is not between 0 and 100 \n";
constexpr std::string_view kGuessLow = "Your guess was low \n";
constexpr std::string_view kGuessHigh = "Your guess was high \n";
constexpr std::string_view kCongratulations = "\nCongratulations you guessed the number in ";
constexpr std::string_view kOneWrongGuess = " wrong guess \n";
constexpr std::string_view kWrongGuesses = " wrong guesses \n";

constexpr std::string_view kLotteryHeading = "The lucky numbers are: \n";
constexpr std::string_view kDrumroll = "Drumroll please \n. \n. \n. \n";
constexpr std::string_view kLotteryNumberEnd = " \n";

constexpr const char* kProgramName = "gamemenu";

enum MenuChoice { kRandomNumberGame = 1, kLotteryGame = 2, kExit = 3 };

constexpr int kLowestGuess = 0;
constexpr int kHighestGuess = 100;
constexpr int kLowestLuckyNumber = 0;
constexpr int kHighestLuckyNumber = 50;
constexpr int kLuckyNumberCount = 5;

// A person's mistyped line is thrown away up to its line feed, but never more
// than this many characters at once, so that a line without end cannot keep
// the program from answering.
constexpr std::streamsize kDiscardLimit = 10000;

// Large enough that scripted input and output cost one system call per
// buffer, small enough to keep the program's memory flat.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// Reports a failed read or write on standard error and ends the program.
// std::_Exit rather than std::exit: exit would flush standard output once
// more, through the very descriptor that has just failed.
[[noreturn]] void FailOnStream(const char* operation, int error) {
    std::fprintf(stderr, "%s: %s error: %s\n", kProgramName, operation, std::strerror(error));
    std::_Exit(EXIT_FAILURE);
}

// Called after a read or write on `descriptor` failed; returns when the call is
// worth trying again and ends the program on a real failure. A descriptor
// can come in non-blocking mode, set by another process that shares it; it
// then says EAGAIN where a blocking one would wait, so the program waits
// for it here, and leaves its flags, which belong to all who share it, alone.
void AwaitRetry(int descriptor, short events, const char* operation) {
    const int error = errno;
    if (error == EINTR) {
        return;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        FailOnStream(operation, error);
    }
    pollfd watched{descriptor, events, 0};
    if (::poll(&watched, 1, -1) < 0 && errno != EINTR) {
        FailOnStream(operation, errno);
    }
}

// Thrown where a read meets the end of input: no entry can come any more.
struct InputEnded {};

// One buffer for both standard streams. Pending output is written exactly
// when the program has to wait for more input, so every prompt is on screen
// before the program blocks, whether standard output is a terminal or a
// pipe, while entries that are already buffered cost no write call each.
// A stream tied to std::cout would instead flush before every entry.
class Console final : public std::streambuf {
public:
    Console() : saved_input_(std::cin.rdbuf(this)), saved_output_(std::cout.rdbuf(this)) {
        setg(input_.data(), input_.data(), input_.data());
        setp(output_.data(), output_.data() + output_.size());
        std::cin.tie(nullptr);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    Console(Console&&) = delete;
    Console& operator=(Console&&) = delete;

    // The last text, such as the goodbye, is only written here, so this
    // flush is checked like every other. Some file systems report a failed
    // write only when the file is closed, so standard output is closed here
    // and a failure there is a write error too.
    ~Console() override {
        WritePending();
        if (::close(STDOUT_FILENO) != 0) {
            FailOnStream("write", errno);
        }
        std::cin.rdbuf(saved_input_);
        std::cout.rdbuf(saved_output_);
    }

protected:
    int_type underflow() override {
        WritePending();
        // Once input has ended it stays ended: at a terminal a read after
        // Ctrl-D would otherwise wait again.
        if (input_ended_) {
            return traits_type::eof();
        }
        const ssize_t count = ReadRetrying();
        if (count == 0) {
            input_ended_ = true;
            return traits_type::eof();
        }
        setg(input_.data(), input_.data(), input_.data() + count);
        return traits_type::to_int_type(*gptr());
    }

    int_type overflow(int_type character) override {
        WritePending();
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
        return character;
    }

    int sync() override {
        WritePending();
        return 0;
    }

private:
    ssize_t ReadRetrying() {
        while (true) {
            const ssize_t count = ::read(STDIN_FILENO, input_.data(), input_.size());
            if (count >= 0) {
                return count;
            }
            AwaitRetry(STDIN_FILENO, POLLIN, "read");
        }
    }

    void WritePending() {
        const char* next = pbase();
        while (next < pptr()) {
            const ssize_t written = ::write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
            if (written > 0) {
                next += written;
            } else if (written == 0) {
                // Nothing taken, and no reason given: trying again could
                // loop for ever, so it counts as a device with no room.
                FailOnStream("write", ENOSPC);
            } else {
                AwaitRetry(STDOUT_FILENO, POLLOUT, "write");
            }
        }
        setp(output_.data(), output_.data() + output_.size());
    }

    std::streambuf* saved_input_;
    std::streambuf* saved_output_;
    bool input_ended_ = false;
    std::array<char, kBufferSize> input_;
    std::array<char, kBufferSize> output_;
};

// Reads one whole number as typed by the person. Returns nothing when the
// entry is not a number: the rest of its line has then been discarded and the
// person told so. Throws InputEnded when input ends before any digit.
std::optional<int> ReadEntry() {
    int entry = 0;
    if (std::cin >> entry) {
        return entry;
    }
    // A failed extraction leaves 0 when no digit was taken, and stores the
    // nearest limit for a number out of range, which is still answered as
    // an invalid entry even when input ends right after it.
    if (std::cin.eof() && entry == 0) {
        throw InputEnded{};
    }
    std::cin.clear();
    std::cin.ignore(kDiscardLimit, '\n');
    std::cout << kInvalidEntry;
    return std::nullopt;
}

int Menu() {
    std::cout << kWelcome << kChooseHeading << kMenuEntries;
    return 0;
}

int RandomNumber() {
    const int target = std::rand() % (kHighestGuess - kLowestGuess + 1) + kLowestGuess;
    // A script can send more than 2^31 wrong guesses within minutes.
    std::uint64_t misses = 0;
    while (true) {
        std::cout << kGuessPrompt;
        const std::optional<int> guess = ReadEntry();
        if (!guess) {
            continue;
        }
        if (*guess < kLowestGuess || *guess > kHighestGuess) {
            std::cout << kGuessOutOfRange;
        } else if (*guess < target) {
            std::cout << kGuessLow;
            ++misses;
        } else if (*guess > target) {
            std::cout << kGuessHigh;
            ++misses;
        } else {
            break;
        }
    }
    std::cout << kCongratulations << misses << (misses == 1 ? kOneWrongGuess : kWrongGuesses);
    return 0;
}

int Lottery() {
    std::cout << kLotteryHeading;
    for (int draw = 0; draw < kLuckyNumberCount; ++draw) {
        if (draw == kLuckyNumberCount - 1) {
            std::cout << kDrumroll;
        }
        const int number = kLowestLuckyNumber + std::rand() % (kHighestLuckyNumber - kLowestLuckyNumber + 1);
        std::cout << number << kLotteryNumberEnd;
    }
    return 0;
}

}  // namespace

// The try block is the whole of main, so that at the end of input the
// console, closed as the stack unwinds, writes and checks the last output
// before the handler ends the program.
int main(int /*argc*/, char* /*argv*/[]) try {
    Console console;
    // Every pass seeds with the second in which it began, so that a game's
    // numbers depend on that second alone. The generator's state after srand
    // depends on the seed alone too, so while it holds the seed of this very
    // second and nothing has been drawn since, seeding again would change
    // nothing and is skipped: it is most of what a pass for an invalid entry
    // costs. Each game draws, so the pass after it always seeds.
    std::time_t seeded_second = 0;
    bool drawn_since_seeding = true;  // as good as drawn: nothing is seeded yet
    while (true) {
        const std::time_t now = std::time(nullptr);
        if (drawn_since_seeding || now != seeded_second) {
            std::srand(static_cast<unsigned int>(now));
            seeded_second = now;
            drawn_since_seeding = false;
        }
        Menu();
        const std::optional<int> choice = ReadEntry();
        if (!choice) {
            continue;
        }
        switch (*choice) {
            case kRandomNumberGame:
                RandomNumber();
                drawn_since_seeding = true;
                break;
            case kLotteryGame:
                Lottery();
                drawn_since_seeding = true;
                break;
            case kExit:
                std::cout << kGoodbye;
                return EXIT_SUCCESS;
            default:
                std::cout << kInvalidEntry;
                break;
        }
    }
} catch (const InputEnded&) {
    // No entry can come any more, so the program ends quietly, as a person
    // leaving with Ctrl-D or a script that ran out of input expects.
    return EXIT_SUCCESS;
}
