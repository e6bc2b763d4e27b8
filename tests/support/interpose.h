// For a test that puts its own definition of a C library function in front
// of the library's: the test program exports its symbols, so that calls
// from the plug-in reach the test's definition too, which passes on to the
// library's own.
#ifndef TEST_SUPPORT_INTERPOSE_H
#define TEST_SUPPORT_INTERPOSE_H

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

// The definition of `name` that comes after the test program's own in the
// lookup order: the C library's. Without one the test cannot run at all,
// and the process ends with a line that says so.
//
// Inline, so that the lookup is made from the test program itself: what
// comes next is relative to the object that asks.
template <typename Function>
inline Function *next_definition(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        fprintf(stderr, "no definition of %s after the test's own: %s\n", name, dlerror());
        abort();
    }
    return reinterpret_cast<Function *>(found);
}

// The end of a call that the test has made fail, as the library's own
// calls fail: errno set, -1 answered.
inline int fail_with(int error)
{
    errno = error;
    return -1;
}

} // namespace testing_support

#endif
