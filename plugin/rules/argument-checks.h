// The filter's checks of a call's arguments, written as data.
#ifndef SANDBOX_ARGUMENT_CHECKS_H
#define SANDBOX_ARGUMENT_CHECKS_H

#include <linux/seccomp.h>
#include <sched.h>
#include <stdint.h>
#include <sys/ioctl.h>

#include <initializer_list>

#include "bpf-emitter.h"
#include "policy.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// The argument checks, as data: rules tried in order, each a conjunction
// of tests on the low half of one argument, the first that holds giving
// its answer, `otherwise` where none does.
enum class Answer : uint8_t { allow, eperm, stop };

inline constexpr uint32_t no_mask = 0xffffffff;
inline constexpr unsigned max_test_values = 32; // socketcall's and ipc's selectors

struct ArgTest {
    uint8_t arg = 0;
    bool any_bit = false;     // the argument shares a bit with values[0]; else equals one of values
    uint32_t mask = no_mask;  // applied before the comparisons
    uint8_t count = 0;
    uint32_t values[max_test_values] = {};
};

struct ArgRule {
    ArgTest tests[2];
    uint8_t count = 0;
    Answer then = Answer::allow;
};

struct ArgCheck {
    ArgRule rules[2];
    uint8_t count = 0;
    Answer otherwise = Answer::allow;
};

constexpr ArgTest is(uint8_t arg, std::initializer_list<uint32_t> values) {
    ArgTest t;
    t.arg = arg;
    for (uint32_t v : values)
        t.values[t.count++] = v;
    return t;
}

constexpr ArgTest has_bits(uint8_t arg, uint32_t bits) {
    ArgTest t = is(arg, {bits});
    t.any_bit = true;
    return t;
}

constexpr ArgRule when(ArgTest test, Answer then) {
    ArgRule r;
    r.tests[r.count++] = test;
    r.then = then;
    return r;
}

constexpr ArgRule when(ArgTest first, ArgTest second, Answer then) {
    ArgRule r = when(first, then);
    r.tests[r.count++] = second;
    return r;
}

constexpr ArgCheck check(std::initializer_list<ArgRule> rules, Answer otherwise) {
    ArgCheck c;
    for (const ArgRule &r : rules)
        c.rules[c.count++] = r;
    c.otherwise = otherwise;
    return c;
}

// One line per check. The calls that may act on another task are let
// through for the caller itself (and, for setpriority and ioprio_set, for a
// kind of target the kernel does not know); any other target goes to the
// supervisor, which knows the program's tree.
inline constexpr ArgCheck clone_untraced =
    check({when(has_bits(0, CLONE_UNTRACED), Answer::eperm)}, Answer::allow);
inline constexpr ArgCheck seccomp_listener =
    check({when(is(0, {SECCOMP_SET_MODE_FILTER}), has_bits(1, SECCOMP_FILTER_FLAG_NEW_LISTENER),
                Answer::eperm)},
          Answer::allow);
inline constexpr ArgCheck ioctl_injection =
    check({when(is(1, {TIOCSTI, TIOCLINUX, TIOCSETD}), Answer::eperm)}, Answer::allow);
inline constexpr ArgCheck ioctl_injection_background =
    check({when(is(1, {TIOCSTI, TIOCLINUX, TIOCSETD, TIOCSPGRP, TIOCNOTTY}), Answer::eperm)},
          Answer::allow);
inline constexpr ArgCheck setpgid_own_group = check({when(is(1, {0}), Answer::allow)}, Answer::eperm);
inline constexpr ArgCheck self_task_only = check({when(is(0, {0}), Answer::allow)}, Answer::stop);
inline constexpr ArgCheck self_process_only =
    check({when(is(0, {prio_process}), is(1, {0}), Answer::allow),
           when(is(0, {prio_process, prio_pgrp, prio_user}), Answer::stop)},
          Answer::allow);
inline constexpr ArgCheck self_io_only =
    check({when(is(0, {ioprio_who_process}), is(1, {0}), Answer::allow),
           when(is(0, {ioprio_who_process, ioprio_who_pgrp, ioprio_who_user}), Answer::stop)},
          Answer::allow);

// The check of a multiplexer (socketcall, ipc): its first argument, under
// `mask`, equal to one of the `count` selectors goes to the supervisor.
ArgCheck selector_check(const uint32_t *selectors, unsigned count, uint32_t mask);

// Emits the check, with the emitter's stop answer for the calls that go
// to the supervisor; with no emitter, only counts. Returns its length in
// instructions.
unsigned emit_check(const ArgCheck &check, Emitter *emit);

} // namespace sandbox

#endif
