// Pseudo-terminals, and what /proc shows of a process.
#pragma once

#include <sys/types.h>

#include <string>

#include "descriptors.hpp"

// A pseudo-terminal: its main side, where the test reads what the program
// writes (and types at it), as the read end; the program's side as the
// write end.
Pipe OpenTerminal();

// Why no pseudo-terminal can be opened here (no devpts); empty where one can.
const std::string& WhyNoTerminal();

// The system call that a process is in, as /proc/PID/syscall shows it: its
// number and first argument, as "1 0x1" for a write to descriptor 1, or
// "running" when it is in none; empty, with errno set, where the file
// cannot be read.
std::string CurrentCall(pid_t pid);

// A process's anonymous memory (what it has written: heap, stack, data), in
// KiB, resident or swapped out, as /proc/PID/smaps_rollup counts it by
// walking the process's page tables; 0 where it cannot be read.
long AnonymousMemoryKibOf(pid_t pid);
