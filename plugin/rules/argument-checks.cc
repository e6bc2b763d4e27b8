#include "argument-checks.h"

#include <errno.h>

namespace sandbox {
namespace {

// What the accumulator holds: an argument's low half under a mask, or
// something else (the number, or one of several arguments).
struct Loaded {
    int arg = -1;
    uint32_t mask = no_mask;
    bool holds(const ArgTest &t) const { return arg == t.arg && mask == t.mask; }
};

uint32_t answer_value(Answer a, uint32_t stop) {
    switch (a) {
    case Answer::eperm:
        return SECCOMP_RET_ERRNO | EPERM;
    case Answer::stop:
        return stop;
    default:
        return SECCOMP_RET_ALLOW;
    }
}

// Emits one rule (or, with no emitter, only counts it) from the state
// `loaded`; returns its length. A failed comparison jumps to the end of
// the rule, where the next rule starts.
unsigned emit_rule(const ArgRule &rule, Loaded &loaded, unsigned length, Emitter *emit) {
    unsigned pos = 0;
    for (uint8_t i = 0; i < rule.count; ++i) {
        const ArgTest &t = rule.tests[i];
        if (!loaded.holds(t)) {
            if (emit != nullptr)
                emit->load(arg_offset(t.arg));
            ++pos;
            if (t.mask != no_mask) {
                if (emit != nullptr)
                    emit->put(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, t.mask));
                ++pos;
            }
            loaded = Loaded{t.arg, t.mask};
        }
        uint8_t const compares = t.any_bit ? 1 : t.count;
        for (uint8_t k = 0; k < compares; ++k, ++pos) {
            if (emit == nullptr)
                continue;
            // A match goes on after the last comparison; the last miss to
            // the next rule.
            bool const last = k + 1 == compares;
            auto const fail = static_cast<uint8_t>(last ? length - pos - 1 : 0);
            emit->jump(t.any_bit ? BPF_JSET : BPF_JEQ, t.values[k],
                       static_cast<uint8_t>(compares - 1 - k), fail);
        }
    }
    if (emit != nullptr)
        emit->ret(answer_value(rule.then, emit->stop));
    ++pos;
    // A miss comes from any of the rule's tests, each with its own load.
    bool same = true;
    for (uint8_t i = 1; i < rule.count; ++i)
        same = same && Loaded{rule.tests[0].arg, rule.tests[0].mask}.holds(rule.tests[i]);
    if (!same)
        loaded = Loaded{};
    return pos;
}

} // namespace

ArgCheck selector_check(const uint32_t *selectors, unsigned count, uint32_t mask) {
    ArgTest t;
    t.mask = mask;
    for (unsigned i = 0; i < count && i < max_test_values; ++i)
        t.values[t.count++] = selectors[i];
    return check({when(t, Answer::stop)}, Answer::allow);
}

unsigned emit_check(const ArgCheck &check, Emitter *emit) {
    Loaded loaded;
    unsigned total = 0;
    for (uint8_t r = 0; r < check.count; ++r) {
        Loaded counting = loaded;
        unsigned const length = emit_rule(check.rules[r], counting, 0, nullptr);
        total += emit_rule(check.rules[r], loaded, length, emit);
    }
    if (emit != nullptr)
        emit->ret(answer_value(check.otherwise, emit->stop));
    return total + 1;
}

} // namespace sandbox
