// The seed of a randomized test.
#ifndef TEST_SUPPORT_TEST_SEED_H
#define TEST_SUPPORT_TEST_SEED_H

#include <cstdlib>

namespace testing_support {

// A fixed seed, so that a failure repeats; the environment variable
// `variable`, when set, gives another one to try.
inline unsigned test_seed(const char *variable)
{
    const char *text = getenv(variable);
    return text ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : 20261221u;
}

} // namespace testing_support

#endif
