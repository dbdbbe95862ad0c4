// gamemenu: a console menu of two small games, a number-guessing game with
// hints and a lottery of five numbers. It talks to a person through standard
// input and standard output only.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>

namespace {

// Reports a failed read or write in one line and ends the program. _Exit
// rather than exit: exit would flush standard output once more, through the
// very descriptor that has just failed.
[[noreturn]] void Fail(const char* operation) {
    std::fprintf(stderr, "gamemenu: %s error: %s\n", operation, std::strerror(errno));
    std::_Exit(EXIT_FAILURE);
}

// Ends a run that went well: the last text is written and standard output
// closed, both checked (as before each read), since some file systems report
// a failed write only when the file is closed.
[[noreturn]] void EndProgram() {
    if (!std::cout.flush() || std::ferror(stdout) != 0 || ::close(STDOUT_FILENO) != 0) {
        Fail("write");
    }
    std::exit(EXIT_SUCCESS);
}

// Reads one whole number typed by the person. Returns nothing when the entry
// is not a number: the rest of its line has then been discarded and the
// person told so. Ends the program when input has ended before any digit.
std::optional<int> ReadEntry() {
    // The tie to std::cout flushes before the read as well, but a failed
    // write, now or at an earlier text, must end the program before it
    // waits for input. The stream's state is not enough: at a terminal the C
    // library writes each line as it ends, and a line whose write fails is
    // dropped and marked only in stdout's error flag, so the flush that
    // follows succeeds with nothing left to write.
    if (!std::cout.flush() || std::ferror(stdout) != 0) {
        Fail("write");
    }
    int entry = 0;
    const bool got_number = static_cast<bool>(std::cin >> entry);
    // The stream sees a failed read as the end of input, even when it comes
    // right after a number's digits, where the number would be taken as
    // whole; the C library's error flag tells the two apart.
    if (std::ferror(stdin) != 0) {
        Fail("read");
    }
    if (got_number) {
        return entry;
    }
    // A failed extraction stores 0 when it took no digit, and the nearest
    // limit for a number out of range, which is answered as an invalid entry
    // even when input ends right after it.
    if (std::cin.eof() && entry == 0) {
        EndProgram();
    }
    std::cin.clear();
    // The discard stops at 10000 characters so that a line without end is
    // still answered, every 10000 characters.
    std::cin.ignore(10000, '\n');
    // A line cut short by a read error gets no answer.
    if (std::ferror(stdin) != 0) {
        Fail("read");
    }
    std::cout << "\n*That was not a valid choice* \n\n";
    return std::nullopt;
}

int Menu() {
    std::cout << "Welcome to the Quorvell \n"
              << "Please choose from the following: \n"
              << "1) Random Number Game \n2) Lottery \n3) Exit \n";
    return 0;
}

int RandomNumber() {
    const int target = std::rand() % 101;
    // 64 bits: an int would overflow after 2^31 wrong guesses, and a script
    // can send that many.
    std::int64_t count = 0;
    while (true) {
        std::cout << "Please choose a number between 0 and 100: \n";
        const std::optional<int> guess = ReadEntry();
        if (!guess) {
            continue;
        }
        if (*guess < 0 || *guess > 100) {
            std::cout << "Your guess is not between 0 and 100 \n";
        } else if (*guess < target) {
            std::cout << "Your guess was low \n";
            ++count;
        } else if (*guess > target) {
            std::cout << "Your guess was high \n";
            ++count;
        } else {
            break;
        }
    }
    std::cout << "\nCongratulations you guessed the number in " << count
              << (count == 1 ? " wrong guess \n" : " wrong guesses \n");
    return 0;
}

int Lottery() {
    const int lower_bound = 0;
    const int upper_bound = 50;
    std::cout << "The lucky numbers are: \n";
    for (int draw = 0; draw < 5; ++draw) {
        if (draw == 4) {
            std::cout << "Drumroll please \n. \n. \n. \n";
        }
        std::cout << lower_bound + (std::rand() % (upper_bound - lower_bound + 1)) << " \n";
    }
    return 0;
}

}  // namespace

int main(int /*argc*/, char* /*argv*/[]) {
    while (true) {
        // Seeded anew at every pass, so that a game's numbers depend only on
        // the second in which its pass began.
        std::srand(static_cast<unsigned int>(std::time(nullptr)));
        Menu();
        const std::optional<int> choice = ReadEntry();
        if (!choice) {
            continue;
        }
        switch (*choice) {
            case 1:
                RandomNumber();
                break;
            case 2:
                Lottery();
                break;
            case 3:
                std::cout << "\nGoodbye";
                EndProgram();
            default:
                std::cout << "\n*That was not a valid choice* \n\n";
                break;
        }
    }
}
