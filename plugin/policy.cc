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
        return arg(1) == TIOCSTI || arg(1) == TIOCLINUX ? EPERM : 0;
    default:
        return 0;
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
    }
    if (outside == 0)
        return true;
    others_ = static_cast<int32_t *>(malloc(outside * sizeof *others_));
    if (others_ == nullptr) {
        in_range_ = SyscallSet{};
        blind_spot_ = false;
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
        return {Action::kill, 0, call.number};
    if (int const error = refusal_error(call); error != 0)
        return {Action::refuse, error, call.number};
    return {Action::allow, 0, call.number};
}

Verdict Policy::judge(const SyscallCall &call) const
{
    NativeCall native{};
    if (!to_native(call, &native))
        return {}; // no such call here: it fails in the kernel
    return judge(native);
}

} // namespace sandbox
