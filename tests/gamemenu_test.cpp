// Black-box tests of gamemenu: the built program is run as a child process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

const std::string kProgram = GAMEMENU_PROGRAM;

const std::string kMenu =
    "Welcome to the Quorvell \n"
    "Please choose from the following: \n"
    "1) Random Number Game \n2) Lottery \n3) Exit \n";
const std::string kInvalid = "\n*That was not a valid choice* \n\n";
const std::string kGoodbye = "\nGoodbye";
const std::string kPrompt = "Please choose a number between 0 and 100: \n";
const std::string kOutOfRange = "Your guess is not between 0 and 100 \n";
const std::string kLow = "Your guess was low \n";
const std::string kHigh = "Your guess was high \n";

std::string Repeat(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

// The draws that the C library gives after seeding with each second of a
// window. The program seeds with the clock, which a test cannot set, so a
// result is accepted when it matches any second in which the run could have
// seeded.
struct Window {
    std::time_t first;
    std::time_t last;
};

std::string LotteryFor(std::time_t second) {
    std::srand(static_cast<unsigned int>(second));
    std::string text = "The lucky numbers are: \n";
    for (int draw = 0; draw < 5; ++draw) {
        if (draw == 4) {
            text += "Drumroll please \n. \n. \n. \n";
        }
        text += std::to_string(std::rand() % 51) + " \n";
    }
    return text;
}

// Waits until the clock has entered a second later than `second`, and
// returns the second it entered.
std::time_t WaitForSecondAfter(std::time_t second) {
    std::time_t now = std::time(nullptr);
    while (now <= second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = std::time(nullptr);
    }
    return now;
}

// The target of a game whose pass seeded in this second.
int TargetOf(std::time_t second) {
    std::srand(static_cast<unsigned int>(second));
    return std::rand() % 101;
}

std::set<int> TargetsIn(Window window) {
    std::set<int> targets;
    for (std::time_t second = window.first; second <= window.last; ++second) {
        targets.insert(TargetOf(second));
    }
    return targets;
}

// ---------------------------------------------------------------------------
// The menu and the entry rule, with no game's numbers in the output.

struct MenuCase {
    const char* name;
    std::string input;
    std::string expected;
    friend void PrintTo(const MenuCase& menu_case, std::ostream* out) { *out << menu_case.name; }
};

class MenuEntries : public testing::TestWithParam<MenuCase> {};

TEST_P(MenuEntries, WritesExactlyTheExpectedOutput) {
    const ChildResult result = RunProgram(kProgram, GetParam().input);
    EXPECT_TRUE(SameBytes(result.out, GetParam().expected));
    ExpectQuietExit(result, 0);
}

const std::string M = kMenu;
const std::string I = kInvalid;
const std::string G = kGoodbye;

INSTANTIATE_TEST_SUITE_P(
    Gamemenu, MenuEntries,
    testing::Values(
        MenuCase{"ExitAtFirstMenu", "3\n", M + G}, MenuCase{"ExitWithoutLineFeed", "3", M + G},
        MenuCase{"NumbersOutsideTheMenu", "0\n4\n-1\n2147483647\n3\n", M + I + M + I + M + I + M + I + M + G},
        MenuCase{"SecondEntryOnALineIsReadNext", "7 3\n", M + I + M + G},
        MenuCase{"WordDiscardsItsLine", "abc 1\n3\n", M + I + M + G},
        MenuCase{"BeyondIntRangeIsAFailedRead", "2147483648 1\n-2147483649 1\n3\n", M + I + M + I + M + G},
        MenuCase{"SignWithoutDigitFails", "+ 3\n-\n3\n", M + I + M + I + M + G},
        MenuCase{"PlusSignAndLeadingZeros", "+0003\n", M + G},
        MenuCase{"PlusSignedChoiceOfTheGame", "+1\n", M + kPrompt},
        MenuCase{"BlankLinesWriteNothing", "\n \t\n\r\n\v\f\n3\n", M + G},
        MenuCase{"CarriageReturnsAreWhiteSpace", "7\r\n\r\n3\r\n", M + I + M + G},
        MenuCase{"NulByteIsNotANumber", std::string("\0\n3\n", 4), M + I + M + G},
        MenuCase{"BytesAbove127AreNotNumbers", "\xff\n\x80 1\n3\n", M + I + M + I + M + G},
        MenuCase{"DiscardTakes9999LettersAndTheLineFeed", std::string(9999, 'x') + "\n3\n", M + I + M + G},
        MenuCase{"DiscardStopsAfter10000Characters", std::string(10000, 'x') + "7 3\n",
                 M + I + M + I + M + G},
        MenuCase{"LineOf10000LettersIsOneMessage", std::string(10000, 'x') + "\n3\n", M + I + M + G},
        MenuCase{"LineOf10001LettersIsTwoMessages", std::string(10001, 'x') + "\n3\n", M + I + M + I + M + G},
        MenuCase{"SkippedWhiteSpaceIsNotDiscarded", "\n  \t" + std::string(10000, 'x') + "\n3\n",
                 M + I + M + G},
        // Input that ends: the program ends with status 0 and writes nothing more.
        MenuCase{"EmptyInput", "", M}, MenuCase{"WhiteSpaceThenEnd", " \n\t\r\n", M},
        MenuCase{"SignThenEnd", "\n-", M}, MenuCase{"WordThenEnd", "abc", M + I + M},
        MenuCase{"OutOfMenuThenEnd", "4", M + I + M},
        MenuCase{"BeyondIntRangeThenEnd", "99999999999", M + I + M},
        MenuCase{"BelowIntRangeThenEnd", "-99999999999", M + I + M},
        MenuCase{"EndInsideTheGame", "1\n", M + kPrompt},
        MenuCase{"EndAfterInvalidGuess", "1\nx\n", M + kPrompt + I + kPrompt}),
    [](const testing::TestParamInfo<MenuCase>& param_info) { return param_info.param.name; });

TEST(Gamemenu, IgnoresArguments) {
    const ChildResult result = RunProgram(kProgram, "3\n", {.arguments = {"--help", "-v", "4"}});
    EXPECT_TRUE(SameBytes(result.out, M + G));
    ExpectQuietExit(result, 0);
}

// A normal end leaves an input file that it shares at the first byte it did
// not use, so that a script reading from the same file goes on from there,
// as in { gamemenu; cat; } < script.
TEST(Gamemenu, LeavesASharedInputFileAtTheFirstUnusedByte) {
    struct Case {
        std::string input;
        std::string expected;
        off_t offset;
    };
    const std::vector<Case> cases = {
        {.input = "3\nrest of the script\n", .expected = M + G, .offset = 1},
        {.input = "7 3 rest\n", .expected = M + I + M + G, .offset = 3},
        {.input = "x y\n03\nrest\n", .expected = M + I + M + G, .offset = 6},
    };
    for (const Case& script : cases) {
        SCOPED_TRACE(testing::PrintToString(script.input));
        const ChildResult result =
            RunProgram(kProgram, "", {.input = InputKind::kFile, .waiting_input = script.input});
        EXPECT_TRUE(SameBytes(result.out, script.expected));
        ExpectQuietExit(result, 0);
        EXPECT_EQ(result.input_offset, script.offset);
    }
}

// ---------------------------------------------------------------------------
// The lottery: transcripts in which each L stands for one lottery's output.

struct LotteryCase {
    const char* name;
    std::string input;
    std::vector<std::string> transcript;  // "L" is a lottery, all else literal
    friend void PrintTo(const LotteryCase& lottery_case, std::ostream* out) { *out << lottery_case.name; }
};

// Every output that the transcript allows when each lottery's pass seeded
// at some second of the window, no pass seeding before the one before it.
void Expand(const std::vector<std::string>& transcript, std::size_t next, std::time_t earliest,
            std::time_t last, const std::string& so_far, std::set<std::string>& outputs) {
    if (next == transcript.size()) {
        outputs.insert(so_far);
        return;
    }
    if (transcript[next] != "L") {
        Expand(transcript, next + 1, earliest, last, so_far + transcript[next], outputs);
        return;
    }
    for (std::time_t second = earliest; second <= last; ++second) {
        Expand(transcript, next + 1, second, last, so_far + LotteryFor(second), outputs);
    }
}

class Lotteries : public testing::TestWithParam<LotteryCase> {};

TEST_P(Lotteries, DrawFiveNumbersFromThePassSeed) {
    const std::time_t first = std::time(nullptr);
    const ChildResult result = RunProgram(kProgram, GetParam().input);
    const std::time_t last = std::time(nullptr);
    ExpectQuietExit(result, 0);

    std::set<std::string> allowed;
    Expand(GetParam().transcript, 0, first, last, "", allowed);
    EXPECT_EQ(allowed.count(result.out), 1U) << "unexpected output:\n" << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Gamemenu, Lotteries,
    testing::Values(LotteryCase{"OneDraw", "2\n3\n", {M, "L", M, G}},
                    LotteryCase{"LetterAfterChoiceIsReadNext", "2x\n3\n", {M, "L", M, I, M, G}},
                    // Both passes within one second give the same numbers.
                    LotteryCase{"TwoDrawsFromOneLine", "2 2 3\n", {M, "L", M, "L", M, G}}),
    [](const testing::TestParamInfo<LotteryCase>& param_info) { return param_info.param.name; });

// Each step waits for the clock to enter a new second first, so that a
// program that seeds at any other moment than the start of the pass, or that
// keeps an older seed, draws from a second outside the window.
TEST(Seeding, EachPassSeedsWithTheSecondInWhichItBegan) {
    Child child(kProgram);
    std::size_t position = child.WaitFor(M);
    ASSERT_NE(position, std::string::npos);

    // An invalid entry: its pass begins, and seeds, in a later second.
    const std::time_t entry_sent = WaitForSecondAfter(std::time(nullptr));
    child.Send("x\n");
    position = child.WaitFor(I + M, position);
    ASSERT_NE(position, std::string::npos);
    const std::time_t menu_seen = std::time(nullptr);

    // The choice comes in a later second still.
    WaitForSecondAfter(menu_seen);
    child.Send("2\n");
    const std::size_t lottery_end = child.WaitFor(M, position);
    ASSERT_NE(lottery_end, std::string::npos);
    const std::string lottery = child.Output().substr(position, lottery_end - M.size() - position);
    std::set<std::string> allowed;
    Expand({"L"}, 0, entry_sent, menu_seen, "", allowed);
    EXPECT_EQ(allowed.count(lottery), 1U)
        << "seeded in none of the seconds " << entry_sent << " to " << menu_seen << ":\n"
        << lottery;

    child.Send("3\n");
    ExpectQuietExit(child.Finish(), 0);
}

// A pass seeds before its output has to wait for the reader. The output pipe
// is full from the start, so the first pass blocks writing its menu, and is
// left blocked until a later second: the lottery then chosen in that pass
// draws from a second before the wait.
TEST(Seeding, APassSeedsBeforeItsOutputWaitsForTheReader) {
    if (!WhyWaitingCannotBeSeen().empty()) {
        GTEST_SKIP() << WhyWaitingCannotBeSeen();
    }
    const std::time_t first = std::time(nullptr);
    Child child(kProgram, {.output_pipe_size = kSmallestPipe, .fill_output = true});
    ASSERT_TRUE(child.WaitUntilBlockedWriting());
    const std::time_t blocked = std::time(nullptr);
    WaitForSecondAfter(blocked);

    child.Send("2\n3\n");
    const ChildResult result = child.Finish();
    ExpectQuietExit(result, 0);
    std::set<std::string> allowed;
    Expand({std::string(kSmallestPipe, '.'), M, "L", M, G}, 0, first, blocked, "", allowed);
    EXPECT_EQ(allowed.count(result.out), 1U)
        << "seeded in none of the seconds " << first << " to " << blocked << ":\n"
        << result.out.substr(std::min<std::size_t>(kSmallestPipe, result.out.size()));
}

// ---------------------------------------------------------------------------
// The guessing game.

// The closing of a game won after 0 to 6 wrong guesses: a game played by
// halves, as below, takes at most 7 guesses to find any of the 101 targets.
const std::array<std::string, 7> kClosings = {
    "\nCongratulations you guessed the number in 0 wrong guesses \n",
    "\nCongratulations you guessed the number in 1 wrong guess \n",
    "\nCongratulations you guessed the number in 2 wrong guesses \n",
    "\nCongratulations you guessed the number in 3 wrong guesses \n",
    "\nCongratulations you guessed the number in 4 wrong guesses \n",
    "\nCongratulations you guessed the number in 5 wrong guesses \n",
    "\nCongratulations you guessed the number in 6 wrong guesses \n",
};

struct Played {
    int target = -1;  // -1 when the game did not end as it should
    std::size_t misses = 0;
    std::size_t congratulation = std::string::npos;  // where it begins in the output
};

// Plays one game from the prompt that ends at `position`, as a person does
// who does not know the target: guesses halfway between the lowest and the
// highest of the targets that the answers so far leave, and waits for each
// answer. A terminal echoes what is typed.
Played PlayByHints(Child& child, std::size_t position, bool echoed = false) {
    int lowest = 0;
    int highest = 100;
    Played played;
    while (lowest <= highest) {
        const int guess = lowest + ((highest - lowest) / 2);
        const std::string typed = std::to_string(guess) + "\n";
        child.Send(typed);
        if (echoed) {
            position = child.WaitFor(typed, position);
        }
        const std::size_t line_end = child.WaitFor("\n", position);
        if (line_end == std::string::npos) {
            ADD_FAILURE() << "no answer to " << guess << "; output: " << child.Output();
            return played;
        }
        const std::string answer = child.Output().substr(position, line_end - position);
        if (answer == "\n") {
            played.target = guess;
            played.congratulation = position;
            return played;
        }
        if (answer == kLow) {
            lowest = guess + 1;
        } else if (answer == kHigh) {
            highest = guess - 1;
        } else {
            ADD_FAILURE() << "unexpected answer to " << guess << ": " << answer;
            return played;
        }
        ++played.misses;
        position = child.WaitFor(kPrompt, line_end);
        if (position != line_end + kPrompt.size()) {
            ADD_FAILURE() << "no prompt right after the answer to " << guess
                          << "; output: " << child.Output();
            return played;
        }
    }
    ADD_FAILURE() << "no target explains the answers; output: " << child.Output();
    return played;
}

// The end of a game won by a person, and what comes after it: the output
// from the congratulation on is the closing and the menu, and then, once
// input has ended, nothing more, with status 0.
void ExpectWonThenEnded(const Played& played, const ChildResult& result) {
    ASSERT_NE(played.target, -1);
    EXPECT_TRUE(SameBytes(std::string_view(result.out).substr(played.congratulation),
                          kClosings.at(played.misses) + M));
    ExpectQuietExit(result, 0);
}

TEST(GuessingGame, PlaysWithAPersonOverPipes) {
    const std::time_t first = std::time(nullptr);
    Child child(kProgram);
    child.Send("1\n");
    const std::size_t position = child.WaitFor(M + kPrompt);
    ASSERT_NE(position, std::string::npos);
    const std::time_t last = std::time(nullptr);

    const Played played = PlayByHints(child, position);
    EXPECT_EQ(TargetsIn({.first = first, .last = last}).count(played.target), 1U);

    // End of input at the menu ends the program without another word.
    ExpectWonThenEnded(played, child.Finish());
}

TEST(GuessingGame, PlaysAtATerminalAndEndsOnCtrlD) {
    const ChildOptions at_a_terminal{.terminal = true};
    if (const std::string why = WhyCannotStart(at_a_terminal); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::time_t first = std::time(nullptr);
    Child child(kProgram, at_a_terminal);
    std::size_t position = child.WaitFor(M);
    ASSERT_NE(position, std::string::npos);
    child.Send("1\n");
    position = child.WaitFor("1\n" + kPrompt, position);
    ASSERT_NE(position, std::string::npos);
    const std::time_t last = std::time(nullptr);

    const Played played = PlayByHints(child, position, true);
    EXPECT_EQ(TargetsIn({.first = first, .last = last}).count(played.target), 1U);

    child.Send("\x04");
    ExpectWonThenEnded(played, child.Wait());
}

// A guessing game at its first prompt whose target is known, and the
// output so far. A test cannot set the clock that each pass seeds with, so
// invalid entries are sent, each as the clock enters a new second, until
// one is answered by a menu within that same second: the pass that wrote
// the menu seeded in that second, however slow the machine, and its game
// draws that second's target. A target of 0 or 100 is passed over, so that
// 0 is certainly a low guess and 100 a high one.
struct KnownGame {
    std::unique_ptr<Child> child;
    std::string output;  // up to the first prompt
    int target = -1;
    std::time_t second = 0;  // in which its pass seeded
};

// With `choose_later`, the game is chosen once the clock has entered a
// later second than the one its pass seeded in.
KnownGame StartKnownGame(bool choose_later = false) {
    auto child = std::make_unique<Child>(kProgram);
    std::string expected = M;
    std::size_t position = child->WaitFor(expected);
    const auto deadline = std::chrono::steady_clock::now() + TimeLimit();
    while (position != std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::time_t sent = WaitForSecondAfter(std::time(nullptr));
        child->Send("x\n");
        expected += I + M;
        position = child->WaitFor(I + M, position);
        if (position == std::string::npos || std::time(nullptr) != sent) {
            continue;
        }
        const int target = TargetOf(sent);
        if (target == 0 || target == 100) {
            continue;
        }
        if (choose_later) {
            WaitForSecondAfter(sent);
        }
        child->Send("1\n");
        expected += kPrompt;
        if (child->WaitFor(kPrompt, position) == std::string::npos) {
            break;
        }
        EXPECT_TRUE(SameBytes(child->Output(), expected));
        return {.child = std::move(child), .output = expected, .target = target, .second = sent};
    }
    ADD_FAILURE() << "no game with a known target other than 0 and 100 began in " << TimeLimit().count()
                  << " s; output: " << child->Output();
    return {};
}

// The lottery's pass comes right after a game that has drawn: it must seed
// afresh rather than go on drawing from the game's sequence.
TEST(Seeding, APassAfterTheGuessingGameSeedsAgain) {
    KnownGame game = StartKnownGame();
    ASSERT_NE(game.child, nullptr);
    game.child->Send(std::to_string(game.target) + "\n2\n3\n");
    const ChildResult result = game.child->Finish();
    const std::time_t last = std::time(nullptr);
    ExpectQuietExit(result, 0);

    std::set<std::string> allowed;
    Expand({game.output, kClosings[0], M, "L", M, G}, 0, game.second, last, "", allowed);
    EXPECT_EQ(allowed.count(result.out), 1U) << "unexpected output:\n" << result.out;
}

struct CountCase {
    const char* name;
    std::string misses;   // typed before the winning guess
    std::string answers;  // to the misses, each with the prompt after it
    std::string closing;
    std::string after_win = " 3\n";  // typed right after the winning guess
    std::string after_menu = G;      // the answer to it, after the next menu
    bool choose_later = false;       // see StartKnownGame
    friend void PrintTo(const CountCase& count_case, std::ostream* out) { *out << count_case.name; }
};

class GuessCounts : public testing::TestWithParam<CountCase> {};

// The count is of the guesses from 0 to 100 that missed. Entries that are
// not guesses come first: a word, numbers out of 0..100, a number beyond
// int. What follows the winning guess on its line is the menu's to read.
TEST_P(GuessCounts, CountOnlyInRangeMisses) {
    const CountCase& count_case = GetParam();
    KnownGame game = StartKnownGame(count_case.choose_later);
    ASSERT_NE(game.child, nullptr);
    game.child->Send("x\n-1\n101\n2147483648\n" + count_case.misses + std::to_string(game.target) +
                     count_case.after_win);
    const ChildResult result = game.child->Finish();
    EXPECT_TRUE(SameBytes(result.out, game.output + I + kPrompt + kOutOfRange + kPrompt + kOutOfRange +
                                          kPrompt + I + kPrompt + count_case.answers + count_case.closing +
                                          M + count_case.after_menu));
    ExpectQuietExit(result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    GuessingGame, GuessCounts,
    testing::Values(CountCase{"NoMiss", "", "", kClosings[0]},
                    // 0.5 is the guess 0, then the rest of the entry fails.
                    CountCase{"OneMiss", "0.5\n", kLow + kPrompt + I + kPrompt, kClosings[1]},
                    // Two guesses on one line, each answered after its own prompt.
                    CountCase{"TwoMissesOnOneLine", "100 0\n", kHigh + kPrompt + kLow + kPrompt,
                              kClosings[2]},
                    // The winning guess ends at the point, which the menu's read fails on.
                    CountCase{"WinningGuessFollowedByAPoint", "", "", kClosings[0], ".5\n3\n", I + M + G},
                    // The target is drawn from the pass's seed, not from the clock at the choice.
                    CountCase{"ChosenInALaterSecond", "", "", kClosings[0], " 3\n", G, true}),
    [](const testing::TestParamInfo<CountCase>& param_info) { return param_info.param.name; });

// An invalid entry is answered once the rest of its line is thrown away,
// so nothing is written while the line is still being typed: once the
// program has taken the line's start and waits for more, it has written
// nothing since the menu.
TEST(EntryRule, InvalidEntryIsAnsweredAtTheEndOfItsLine) {
    if (!WhyWaitingCannotBeSeen().empty()) {
        GTEST_SKIP() << WhyWaitingCannotBeSeen();
    }
    Child child(kProgram);
    ASSERT_NE(child.WaitFor(M), std::string::npos);
    child.Send("abc");
    ASSERT_TRUE(child.WaitUntilWaitingForInput()) << "the program did not wait for the rest of the line";
    EXPECT_TRUE(SameBytes(child.Output(), M));
    child.Send("\n3\n");
    const ChildResult result = child.Finish();
    EXPECT_TRUE(SameBytes(result.out, M + I + M + G));
    ExpectQuietExit(result, 0);
}

TEST(EndOfInput, StaysEndedAtATerminal) {
    const ChildOptions at_a_terminal{.terminal = true};
    if (const std::string why = WhyCannotStart(at_a_terminal); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Child child(kProgram, at_a_terminal);
    ASSERT_NE(child.WaitFor(M), std::string::npos);
    // The first Ctrl-D hands over the digits without a line feed, the second
    // ends the input. The number is too large, and once it is answered the
    // program must end by itself rather than wait at the terminal again.
    child.Send("99999999999\x04\x04");
    const ChildResult result = child.Wait();
    EXPECT_TRUE(SameBytes(result.out, M + "99999999999" + I + M));
    ExpectQuietExit(result, 0);
}

// ---------------------------------------------------------------------------
// Faults: failed writes and reads, and input of any size or kind.

// Each case's input is sent once and left open, so a program that went on
// after a failed write, to read once more, would wait for input until the
// time limit.
TEST(Faults, FailedWriteIsReported) {
    struct Case {
        const char* name;
        ChildOptions options;
        std::string input;
        bool close_output_after_menu = false;
        std::string written{};
        std::string message;
    };
    const std::vector<Case> cases = {
        {.name = "full disk",
         .options = {.output = OutputKind::kDevFull},
         .input = "2\n",
         .message = "gamemenu: write error: No space left on device\n"},
        // Under a file-size limit a write takes only the bytes that fit: the
        // rest must be written again, and that write fails. The goodbye is
        // the last write, so a program that took the short write for a whole
        // one would end with status 0.
        {.name = "file-size limit",
         .options = {.output = OutputKind::kFile, .file_size_limit = M.size() + 3},
         .input = "3\n",
         .written = (M + G).substr(0, M.size() + 3),
         .message = "gamemenu: write error: File too large\n"},
        {.name = "closed output",
         .options = {.output = OutputKind::kClosed},
         .input = "3\n",
         .message = "gamemenu: write error: Bad file descriptor\n"},
        // The goodbye is written only by the last flush.
        {.name = "pipe closed by its reader, SIGPIPE ignored",
         .options = {.ignore_sigpipe = true},
         .input = "3\n",
         .close_output_after_menu = true,
         .written = M,
         .message = "gamemenu: write error: Broken pipe\n"},
        // At a terminal each line is written as it ends, and a failed one is
        // dropped while the stream stays good.
        {.name = "terminal hung up",
         .options = {.output = OutputKind::kTerminal},
         .input = "2\n",
         .close_output_after_menu = true,
         .written = M,
         .message = "gamemenu: write error: Input/output error\n"},
    };
    RunCasesThatCanStart(cases, [](const Case& failing) {
        Child child(kProgram, failing.options);
        if (failing.close_output_after_menu) {
            ASSERT_NE(child.WaitFor(M), std::string::npos);
            child.CloseOutput();
        }
        child.Send(failing.input);
        const ChildResult result = child.Wait();
        EXPECT_TRUE(SameBytes(result.out, failing.written));
        ExpectFailure(result, failing.message);
    });
}

TEST(Faults, ClosedPipeKillsWithSigpipeByDefault) {
    Child child(kProgram);
    ASSERT_NE(child.WaitFor(M), std::string::npos);
    child.CloseOutput();
    child.Send("3\n");
    const ChildResult result = child.Finish();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.signal, SIGPIPE);
}

// The input stays open: a read that fails must end the program, not be
// taken for the end of the input or, right after a number's digits, for the
// end of the number. What is written is the first menu alone: no entry is
// acted on and no answer written once the read has failed.
TEST(Faults, FailedReadIsReported) {
    struct Case {
        const char* name;
        ChildOptions options;
        std::string message;
    };
    const std::string would_wait = "gamemenu: read error: Resource temporarily unavailable\n";
    // A non-blocking pipe, as another process sharing it may have left it,
    // fails where a blocking one would wait: an error at once, as for the
    // standard tools, never waited for in a busy loop.
    const std::vector<Case> cases = {
        {.name = "directory",
         .options = {.input = InputKind::kDirectory},
         .message = "gamemenu: read error: Is a directory\n"},
        {.name = "closed input",
         .options = {.input = InputKind::kClosed},
         .message = "gamemenu: read error: Bad file descriptor\n"},
        {.name = "non-blocking, empty", .options = {.nonblocking_input = true}, .message = would_wait},
        {.name = "non-blocking, right after the digits of 3",
         .options = {.waiting_input = "3", .nonblocking_input = true},
         .message = would_wait},
        {.name = "non-blocking, right after the digits of 1",
         .options = {.waiting_input = "1", .nonblocking_input = true},
         .message = would_wait},
        {.name = "non-blocking, inside the discard",
         .options = {.waiting_input = "abc", .nonblocking_input = true},
         .message = would_wait},
    };
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.name);
        Child child(kProgram, failing.options);
        const ChildResult result = child.Wait();
        EXPECT_TRUE(SameBytes(result.out, M));
        ExpectFailure(result, failing.message);
    }
}

// System calls that fail as on a failing device, with the input given and
// then ended. Some file systems report a failed write only when the file is
// closed; at a terminal the goodbye's line feed is written by a write of its
// own, and the rest of the text only if that one succeeds.
TEST(Faults, FailedCallsAreReported) {
    struct Case {
        const char* name;
        ChildOptions options;
        std::string input;
        std::string written;
        std::string message;
    };
    const std::string write_failed = "gamemenu: write error: Input/output error\n";
    const std::vector<Case> cases = {
        {.name = "close after the goodbye",
         .options = {.failing_call = FailingCall::kCloseOutput},
         .input = "3\n",
         .written = M + G,
         .message = write_failed},
        {.name = "close at the end of input",
         .options = {.failing_call = FailingCall::kCloseOutput},
         .input = "",
         .written = M,
         .message = write_failed},
        {.name = "the goodbye's line feed at a terminal",
         .options = {.output = OutputKind::kTerminal, .failing_call = FailingCall::kOneByteWrite},
         .input = "3\n",
         .written = M,
         .message = write_failed},
        {.name = "read",
         .options = {.failing_call = FailingCall::kReadInput},
         .input = "3\n",
         .written = M,
         .message = "gamemenu: read error: Input/output error\n"},
    };
    RunCasesThatCanStart(cases, [](const Case& failing) {
        const ChildResult result = RunProgram(kProgram, failing.input, failing.options);
        EXPECT_TRUE(SameBytes(result.out, failing.written));
        ExpectFailure(result, failing.message);
    });
}

// The output's pipe is full and in non-blocking mode: the first write fails
// at once. The output is not read until the program has ended, so that the
// pipe stays full.
TEST(Faults, FullNonBlockingOutputIsAWriteError) {
    Child child(kProgram,
                {.nonblocking_output = true, .output_pipe_size = kSmallestPipe, .fill_output = true});
    EXPECT_TRUE(child.WaitUntilEnded());
    const ChildResult result = child.Wait();
    EXPECT_TRUE(SameBytes(result.out, std::string(kSmallestPipe, '.')));
    ExpectFailure(result, "gamemenu: write error: Resource temporarily unavailable\n");
}

// Output is written once before each read, when the program is about to
// wait, not once per text: a thousand invalid entries that arrive at once
// cost one write for the first menu and one for each entry's answer and
// menu. On a packet socket each write arrives as one packet.
TEST(Faults, OutputIsWrittenOnceBeforeEachRead) {
    constexpr int kEntries = 1000;
    const ChildResult result =
        RunProgram(kProgram, Repeat("x\n", kEntries), {.output = OutputKind::kPacketSocket});
    EXPECT_TRUE(SameBytes(result.out, Repeat(M + I, kEntries) + M));
    ExpectQuietExit(result, 0);
    EXPECT_EQ(result.output_reads, kEntries + 1U);
}

// Whatever arrives, the program's memory does not grow with it. Each input
// is sent in two halves, and the program's anonymous memory read once it has
// taken the first half and waits for more, and again once it has taken the
// second: the second half must add nothing that stays. Keeping what it reads
// grows the heap, which is anonymous memory. The resident total would not
// do: it also counts the program's text, mapped from the page cache, which
// memory pressure unmaps and a later fault maps again with another number of
// neighbouring pages. Measured on x86-64 (Debian 12), in both trees, quiet
// and beside stress-ng --cpu 16 --vm 2 --io 2: the second reading was the
// first, to the KiB, in each of 1,554 pairs, while the resident peak grew by
// 44 KiB of text in one run of 350. The margin is four pages, for a stack
// that reaches deeper in the second half than in the first.
struct WatchedRun {
    long first_kib = 0;
    long second_kib = 0;
    ChildResult result;
};

WatchedRun RunInHalves(std::string_view first_half, std::string_view second_half) {
    Child child(kProgram, {.watch_memory = true});
    WatchedRun run;
    child.Send(first_half);
    if (child.WaitUntilWaitingForInput()) {
        run.first_kib = child.AnonymousMemoryKib();
    }
    child.Send(second_half);
    if (child.WaitUntilWaitingForInput()) {
        run.second_kib = child.AnonymousMemoryKib();
    }
    run.result = child.Finish();
    return run;
}

void ExpectNoGrowth(const WatchedRun& run) {
    const long margin_kib = 4 * ::sysconf(_SC_PAGESIZE) / 1024;
    EXPECT_GT(run.first_kib, 0) << "no memory read after the first half";
    EXPECT_GT(run.second_kib, 0) << "no memory read after the second half";
    EXPECT_LE(run.second_kib, run.first_kib + margin_kib)
        << "anonymous memory after the first half: " << run.first_kib << " KiB";
}

TEST(Memory, NothingGrowsWithTheInput) {
    if (!WhyWaitingCannotBeSeen().empty()) {
        GTEST_SKIP() << WhyWaitingCannotBeSeen();
    }
    struct Case {
        const char* name;
        std::string half;
        int messages;
    };
    const std::vector<Case> cases = {
        {.name = "menu passes: 2 x 20,000 lines of a word",
         .half = Repeat("word\n", 20'000),
         .messages = 40'000},
        {.name = "an endless line: 2 x 500 kB of letters",
         .half = std::string(500'000, 'x'),
         .messages = 100},
        {.name = "2 x 500 kB of NUL bytes", .half = std::string(500'000, '\0'), .messages = 100},
        {.name = "an endless number: 2 x 500 kB of digits", .half = std::string(500'000, '9'), .messages = 1},
        {.name = "2 x 500 kB of spaces", .half = std::string(500'000, ' '), .messages = 0},
    };
    const std::string menu_and_message = M + I;
    for (const Case& endless : cases) {
        SCOPED_TRACE(endless.name);
        const WatchedRun run = RunInHalves(endless.half, endless.half);
        EXPECT_TRUE(SameBytes(run.result.out, Repeat(menu_and_message, endless.messages) + M));
        ExpectQuietExit(run.result, 0);
        ExpectNoGrowth(run);
    }
}

TEST(Memory, RandomBytesNeverCrash) {
    if (!WhyWaitingCannotBeSeen().empty()) {
        GTEST_SKIP() << WhyWaitingCannotBeSeen();
    }
    // With no digit 3, no entry is an Exit that ends the run before its
    // input does, whatever the games' targets.
    std::mt19937 generator(20261213);
    std::string bytes(1'000'000, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    std::ranges::replace(bytes, '3', '4');
    const std::string_view all = bytes;
    const WatchedRun run = RunInHalves(all.substr(0, all.size() / 2), all.substr(all.size() / 2));
    EXPECT_EQ(run.result.out.rfind(M, 0), 0U);
    ExpectQuietExit(run.result, 0);
    ExpectNoGrowth(run);
}

// ---------------------------------------------------------------------------
// The harness itself.

// Children ended right after they were started, before they could have run:
// each is killed and reaped, and none is left waiting for input.
TEST(Harness, ChildrenEndedAtOnceAreReaped) {
    for (int child = 0; child < 100; ++child) {
        const Child started(kProgram);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
