#include "kelp-sys-utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The XSI form of strerror_r. With _GNU_SOURCE (always on under g++) the
// plain name is the GNU variant, which may ignore the buffer; glibc exports
// the POSIX one under this name.
extern "C" int __xpg_strerror_r(int errnum, char *buf, size_t buflen);

namespace {

constexpr size_t error_text_size = 1024;

void vkelp_sys_error(const char *fmt, va_list ap)
{
    int const error_number = errno;
    char text[error_text_size];
    __xpg_strerror_r(error_number, text, sizeof text);
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "%s\n", text);
}

} // namespace

extern "C" {

void kelp_sys_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vkelp_sys_error(fmt, ap);
    va_end(ap);
}

void kelp_sys_fatal_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vkelp_sys_error(fmt, ap);
    va_end(ap);
    exit(1);
}

} // extern "C"
