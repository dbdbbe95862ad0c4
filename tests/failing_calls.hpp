// System calls of a child made to fail, as on a failing device, by a
// seccomp filter.
#pragma once

#include <string>

#include "child_process.hpp"

// Makes one system call on one descriptor fail with EIO from here on, across
// exec; a write only when it writes at most one byte. Async-signal-safe, for
// a child between fork and exec, which it ends with status 127 where the
// filter is refused.
void FailFromNowOn(FailingCall call);

// Why no system call can be made to fail here, as where a kernel or an
// emulator refuses seccomp filters; empty where one can.
const std::string& WhyCallsCannotFail();
