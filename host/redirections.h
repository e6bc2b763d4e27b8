// A command's redirections applied to this process's descriptors, and the
// descriptors put back afterwards.
#ifndef KELP_HOST_REDIRECTIONS_H
#define KELP_HOST_REDIRECTIONS_H

#include <vector>

#include "words.h"

namespace kelp {

// The lowest descriptor the shell uses for itself: the descriptors a
// redirection names are single digits, so that they never reach these.
constexpr int first_own_descriptor = 10;

// Moves fd to a number from first_own_descriptor on, close-on-exec; the
// new descriptor, or -1 (fd closed) on failure.
int to_own_descriptor(int fd);

class RedirectedDescriptors {
public:
    // keep_copies: whether restore() can put the descriptors back (in the
    // shell's own process), or the redirections are for good (in a child
    // that runs one command).
    explicit RedirectedDescriptors(bool keep_copies = true) : keep_copies_(keep_copies) {}
    ~RedirectedDescriptors() { restore(); }
    RedirectedDescriptors(const RedirectedDescriptors &) = delete;
    RedirectedDescriptors &operator=(const RedirectedDescriptors &) = delete;

    // Applies the redirections in order. The first that fails is reported
    // ("kelp: FILE: system text") and the rest are not applied; false then.
    bool apply(const std::vector<Redirection> &redirections);
    // Makes fd read /dev/null; false (reported) when it cannot.
    bool read_null(int fd);
    // Puts back every descriptor changed so far, newest change first.
    void restore();

private:
    bool save(int fd);
    bool apply_one(const Redirection &redirection);

    struct Saved {
        int fd;
        int copy; // -1: fd was not open
    };
    bool keep_copies_;
    std::vector<Saved> saved_;
};

// Whether the redirections give descriptor fd a new meaning.
bool redirects(const std::vector<Redirection> &redirections, int fd);

} // namespace kelp

#endif
