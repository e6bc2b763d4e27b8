#include "policy.h"

#include <linux/seccomp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace sandbox {

namespace {

constexpr int32_t uretprobe_number = 335;
constexpr int32_t uprobe_number = 336;

// The x86-64 calls whose work an io_uring operation (IORING_OP_*, as of
// Linux 6.18) can do: each operation's own call, and the calls that do the
// same to the same objects (unlinkat's unlink and rmdir, openat's open and
// creat, send's sendto and sendmsg...). A new operation that does another
// call's work belongs here.
constexpr int32_t io_uring_work[] = {
    0,   // read: READ, READ_FIXED, READ_MULTISHOT
    1,   // write: WRITE, WRITE_FIXED
    2,   // open: OPENAT
    3,   // close: CLOSE
    4,   // stat: STATX
    5,   // fstat: STATX
    6,   // lstat: STATX
    7,   // poll: POLL_ADD
    16,  // ioctl: URING_CMD
    17,  // pread64: READ
    18,  // pwrite64: WRITE
    19,  // readv: READV, READV_FIXED
    20,  // writev: WRITEV, WRITEV_FIXED
    22,  // pipe: PIPE
    23,  // select: POLL_ADD
    28,  // madvise: MADVISE
    32,  // dup: FIXED_FD_INSTALL
    41,  // socket: SOCKET
    42,  // connect: CONNECT
    43,  // accept: ACCEPT
    44,  // sendto: SEND, SEND_ZC
    45,  // recvfrom: RECV, RECV_ZC
    46,  // sendmsg: SENDMSG, SENDMSG_ZC
    47,  // recvmsg: RECVMSG
    48,  // shutdown: SHUTDOWN
    49,  // bind: BIND
    50,  // listen: LISTEN
    54,  // setsockopt: URING_CMD on a socket
    55,  // getsockopt: URING_CMD on a socket
    74,  // fsync: FSYNC
    75,  // fdatasync: FSYNC
    76,  // truncate: FTRUNCATE
    77,  // ftruncate: FTRUNCATE
    82,  // rename: RENAMEAT
    83,  // mkdir: MKDIRAT
    84,  // rmdir: UNLINKAT
    85,  // creat: OPENAT
    86,  // link: LINKAT
    87,  // unlink: UNLINKAT
    88,  // symlink: SYMLINKAT
    188, // setxattr: SETXATTR
    189, // lsetxattr: SETXATTR
    190, // fsetxattr: FSETXATTR
    191, // getxattr: GETXATTR
    192, // lgetxattr: GETXATTR
    193, // fgetxattr: FGETXATTR
    202, // futex: FUTEX_WAIT, FUTEX_WAKE
    221, // fadvise64: FADVISE
    232, // epoll_wait: EPOLL_WAIT
    233, // epoll_ctl: EPOLL_CTL
    247, // waitid: WAITID
    257, // openat: OPENAT
    258, // mkdirat: MKDIRAT
    262, // newfstatat: STATX
    263, // unlinkat: UNLINKAT
    264, // renameat: RENAMEAT
    265, // linkat: LINKAT
    266, // symlinkat: SYMLINKAT
    270, // pselect6: POLL_ADD
    271, // ppoll: POLL_ADD
    275, // splice: SPLICE
    276, // tee: TEE
    277, // sync_file_range: SYNC_FILE_RANGE
    281, // epoll_pwait: EPOLL_WAIT
    285, // fallocate: FALLOCATE
    288, // accept4: ACCEPT
    293, // pipe2: PIPE
    295, // preadv: READV
    296, // pwritev: WRITEV
    316, // renameat2: RENAMEAT
    327, // preadv2: READV
    328, // pwritev2: WRITEV
    332, // statx: STATX
    437, // openat2: OPENAT2
    441, // epoll_pwait2: EPOLL_WAIT
    449, // futex_waitv: FUTEX_WAITV
};

// The x86-64 calls whose work a Linux AIO command (IOCB_CMD_*, as of Linux
// 6.18) can do: each command's calls on a descriptor, by offset or at the
// file's position alike (the commands take an offset, which is what a
// pipe's or a socket's position is). NOOP does nothing; POLL waits for one
// descriptor as poll, ppoll, select and pselect6 do; an IOCB_FLAG_RESFD
// completion adds to an eventfd, which is a write's work. A new command
// that does another call's work belongs here.
constexpr int32_t aio_work[] = {
    0,   // read: PREAD
    1,   // write: PWRITE
    7,   // poll: POLL
    17,  // pread64: PREAD
    18,  // pwrite64: PWRITE
    19,  // readv: PREADV
    20,  // writev: PWRITEV
    23,  // select: POLL
    74,  // fsync: FSYNC
    75,  // fdatasync: FDSYNC
    270, // pselect6: POLL
    271, // ppoll: POLL
    295, // preadv: PREADV
    296, // pwritev: PWRITEV
    327, // preadv2: PREADV
    328, // pwritev2: PWRITEV
};

bool listed(const int32_t *numbers, size_t count, int32_t number)
{
    for (size_t i = 0; i < count; ++i)
        if (numbers[i] == number)
            return true;
    return false;
}

int compare_numbers(const void *a, const void *b)
{
    int32_t const x = *static_cast<const int32_t *>(a);
    int32_t const y = *static_cast<const int32_t *>(b);
    return (x > y) - (x < y);
}

} // namespace

// The kernel takes these arguments as 32-bit values (clone's flags as a
// long, but CLONE_UNTRACED lies in the low half), and so does the filter.
int refusal_error(const NativeCall &call)
{
    auto const arg = [&call](int i) { return static_cast<uint32_t>(call.args[i]); };
    switch (call.number) {
    case clone_number:
        return (arg(0) & CLONE_UNTRACED) != 0 ? EPERM : 0;
    case clone3_number:
        return ENOSYS;
    case seccomp_number:
        return arg(0) == SECCOMP_SET_MODE_FILTER &&
                       (arg(1) & SECCOMP_FILTER_FLAG_NEW_LISTENER) != 0
                   ? EPERM
                   : 0;
    case ioctl_number:
        return arg(1) == TIOCSTI || arg(1) == TIOCLINUX || arg(1) == TIOCSETD ? EPERM : 0;
    default:
        return 0;
    }
}

namespace {

// See Policy::refuses_terminal_control.
bool takes_terminal(const NativeCall &call)
{
    auto const arg = [&call](int i) { return static_cast<uint32_t>(call.args[i]); };
    switch (call.number) {
    case ioctl_number:
        return arg(1) == TIOCSPGRP || arg(1) == TIOCNOTTY;
    case setpgid_number:
        return arg(1) != 0;
    case setsid_number:
        return true;
    default:
        return false;
    }
}

} // namespace

bool io_uring_performs(int32_t number)
{
    return listed(io_uring_work, sizeof io_uring_work / sizeof *io_uring_work, number);
}

bool aio_performs(int32_t number)
{
    return listed(aio_work, sizeof aio_work / sizeof *aio_work, number);
}

Target target_of(const NativeCall &call)
{
    auto const arg = [&call](int i) { return static_cast<int32_t>(call.args[i]); };
    // A task or group named by `id`; task 0 is the caller itself.
    auto const named = [](TargetKind kind, int32_t id) {
        return id == 0 && kind == TargetKind::task ? Target{} : Target{kind, id};
    };
    auto const by_kind = [&](uint32_t process, uint32_t group, uint32_t user) {
        uint32_t const which = static_cast<uint32_t>(arg(0));
        if (which == process)
            return named(TargetKind::task, arg(1));
        if (which == group)
            return named(TargetKind::group, arg(1));
        if (which == user)
            return Target{TargetKind::user, arg(1)};
        return Target{}; // EINVAL from the kernel
    };
    switch (call.number) {
    case prlimit64_number:
    case sched_setparam_number:
    case sched_setscheduler_number:
    case sched_setattr_number:
    case sched_setaffinity_number:
        return named(TargetKind::task, arg(0));
    case setpriority_number:
        return by_kind(prio_process, prio_pgrp, prio_user);
    case ioprio_set_number:
        return by_kind(ioprio_who_process, ioprio_who_pgrp, ioprio_who_user);
    default:
        return Target{};
    }
}

bool filter_sees(int32_t number)
{
    return number != uretprobe_number && number != uprobe_number;
}

Policy::~Policy()
{
    free(others_);
}

bool Policy::build(Blacklist &blacklist)
{
    struct list &entries = blacklist.entries();
    size_t outside = 0;
    for (list_elem *e = list_begin(&entries); e != list_end(&entries); e = list_next(e)) {
        int32_t const number = list_entry(e, blacklist_entry, elem)->syscall_nr;
        if (!in_range_.add(number))
            ++outside;
        if (!filter_sees(number))
            blind_spot_ = true;
        if (io_uring_performs(number))
            refuses_io_uring_ = true;
        if (aio_performs(number))
            refuses_aio_ = true;
    }
    if (outside == 0)
        return true;
    others_ = static_cast<int32_t *>(malloc(outside * sizeof *others_));
    if (others_ == nullptr) {
        in_range_ = SyscallSet{};
        blind_spot_ = false;
        refuses_io_uring_ = false;
        refuses_aio_ = false;
        return false;
    }
    for (list_elem *e = list_begin(&entries); e != list_end(&entries); e = list_next(e)) {
        int32_t const number = list_entry(e, blacklist_entry, elem)->syscall_nr;
        if (number < 0 || number >= filtered_range)
            others_[other_count_++] = number;
    }
    qsort(others_, other_count_, sizeof *others_, compare_numbers);
    size_t kept = 1;
    for (size_t i = 1; i < other_count_; ++i)
        if (others_[i] != others_[kept - 1])
            others_[kept++] = others_[i];
    other_count_ = kept;
    return true;
}

bool Policy::blacklisted(int32_t number) const
{
    if (number >= 0 && number < filtered_range)
        return in_range_.contains(number);
    size_t lo = 0, hi = other_count_;
    while (lo < hi) {
        size_t const mid = lo + (hi - lo) / 2;
        if (others_[mid] < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < other_count_ && others_[lo] == number;
}

Verdict Policy::judge(const NativeCall &call) const
{
    if (blacklisted(call.number))
        return {Action::kill, 0, call.number, {}};
    if (int const error = refusal_error(call); error != 0)
        return {Action::refuse, error, call.number, {}};
    if (refuses_terminal_control_ && takes_terminal(call))
        return {Action::refuse, EPERM, call.number, {}};
    if (refuses_io_uring_ && (call.number == io_uring_setup_number ||
                              call.number == io_uring_enter_number ||
                              call.number == io_uring_register_number))
        return {Action::refuse, EPERM, call.number, {}};
    if (refuses_aio_ && (call.number == io_setup_number || call.number == io_submit_number))
        return {Action::refuse, EPERM, call.number, {}};
    if (Target const target = target_of(call); target.kind != TargetKind::none)
        return {Action::confine, 0, call.number, target};
    return {Action::allow, 0, call.number, {}};
}

Verdict Policy::judge(const SyscallCall &call) const
{
    NativeCall native{};
    if (!to_native(call, &native))
        return {}; // no such call here: it fails in the kernel
    return judge(native);
}

} // namespace sandbox
