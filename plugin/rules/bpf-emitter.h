// Writes a classic-BPF program over seccomp_data, one instruction at a time.
#ifndef SANDBOX_BPF_EMITTER_H
#define SANDBOX_BPF_EMITTER_H

#include <assert.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>

#include "seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

struct Emitter {
    SeccompFilter &out;
    uint32_t stop; // the answer for the calls that kill
    unsigned pos = 0;

    void put(sock_filter insn) {
        assert(pos < max_filter_length);
        out.code[pos++] = insn;
    }
    void load(uint32_t offset) { put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(uint32_t value) { put(BPF_STMT(BPF_RET | BPF_K, value)); }
    void jump(uint16_t op, uint32_t k, uint8_t jt, uint8_t jf) {
        put(BPF_JUMP(BPF_JMP | op | BPF_K, k, jt, jf));
    }
};

constexpr uint32_t arg_offset(int i) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i); // low half
}

} // namespace sandbox

#endif
