/*
 * Makes a chosen system call fail with EIO by loading a small BPF program into the kernel, which
 * then judges the calls this process makes. FailFromNowOn picks the call, descriptor and count
 * limit and builds that program, while WhyCallsCannotFail tries in a throwaway child whether one
 * is accepted at all. Both load through Install, and a loaded filter cannot be removed.
 */
#include "failing_calls.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "descriptors.hpp"

namespace {

// The architecture that the tests are built for, as seccomp names it; 0
// where none is known, and no filter is installed.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_PPC64;
#elif defined(__s390x__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
#elif defined(__loongarch64)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_LOONGARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Where the low half of a 64-bit system-call argument lies in seccomp_data.
constexpr std::size_t LowHalfOf(std::size_t argument) {
    constexpr std::size_t kHalf = sizeof(std::uint32_t);
    // A BPF load takes 32 bits and the arguments begin at byte 16, so argument 2 is read at 32 on
    // a little-endian machine and at 36 on a big-endian one.
    return offsetof(seccomp_data, args) + (argument * sizeof(std::uint64_t)) +
           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? kHalf : 0);
}

// Installs a seccomp filter on this process and every program it starts;
// false, with errno set, where the kernel (or an emulator) refuses it.
template <std::size_t Size>
bool Install(std::array<sock_filter, Size>& filter) {
    const sock_fprog program{.len = static_cast<unsigned short>(filter.size()), .filter = filter.data()};
    // The first call must precede the second: without it the kernel refuses a filter from an
    // unprivileged process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

void FailFromNowOn(FailingCall call) {
    if (call == FailingCall::kNone) {
        return;
    }
    // These defaults fail reads of descriptor 0. No 32-bit value exceeds UINT32_MAX, so the count
    // test then passes whatever the third argument holds, which close needs as it has none.
    long number = SYS_read;
    std::uint32_t fd = 0;
    // The largest third argument that fails: a write's count.
    std::uint32_t largest_count = UINT32_MAX;
    if (call == FailingCall::kCloseOutput) {
        number = SYS_close;
        fd = 1;
    } else if (call == FailingCall::kOneByteWrite) {
        number = SYS_write;
        fd = 1;
        largest_count = 1;
    }
    // Jump offsets count from the next instruction, so adding one means recounting them. Another
    // architecture is allowed at once, because its call numbers differ. A different call skips
    // five, a different descriptor three and a larger count one, all landing on the last ALLOW.
    // Under kOneByteWrite, two bytes to descriptor 1 give 2 > 1 and pass, while one byte gets EIO.
    std::array<sock_filter, 11> filter{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalfOf(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fd, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalfOf(2)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, largest_count, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    if (!Install(filter)) {
        ::_exit(127);
    }
}

const std::string& WhyCallsCannotFail() {
    static const std::string reason = []() -> std::string {
        if (kAuditArch == 0) {
            return "no seccomp architecture is known for the target these tests were built for";
        }
        // Tried in a child, so that this process stays unfiltered.
        const pid_t pid = ::fork();
        if (pid < 0) {
            ThrowSystemError("fork");
        }
        if (pid == 0) {
            // Only the installation is on trial, so the filter allows everything; the exit status
            // carries Install's errno to the parent.
            std::array<sock_filter, 1> allow_all{{BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}};
            ::_exit(Install(allow_all) ? 0 : errno);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) {
            ThrowSystemError("waitpid");
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return "";
        }
        return std::string("a seccomp filter cannot be installed here: ") +
               (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the trial ended by a signal");
    }();
    return reason;
}
