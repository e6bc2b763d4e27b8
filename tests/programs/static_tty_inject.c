/* Types into the terminal on standard input, so that the shell reading it
 * after this program has ended would run what was typed, outside the
 * sandbox: TIOCSTI pushes one byte into the terminal's input queue. Prints
 * one line per way: "WAY: OK" or "WAY: ENAME".
 *   tiocsti64 LINE  pushes LINE and a newline with the x86-64 ioctl
 *   tiocsti32 LINE  the same through int $0x80 (i386 ioctl is 54)
 *   tioclinux       ioctl(TIOCLINUX) with the subcode for pasting the
 *                   selection; on a pseudo-terminal the terminal itself
 *                   answers ENOTTY or EINVAL
 * Built static and without PIE: the bytes the 32-bit entry reads must lie
 * below 4 GiB. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { i386_ioctl = 54, tioclinux = 0x541C, tiocl_pastesel = 3 };

static void report(const char *way, int ok, int error)
{
    char line[128];
    int n = snprintf(line, sizeof line, "%s: %s\n", way, ok ? "OK" : strerrorname_np(error));
    if (write(1, line, (size_t)n) != n)
        _exit(3);
}

static char text[256];

static long ioctl32(int fd, unsigned long request, void *arg)
{
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"((long)i386_ioctl), "b"((long)fd), "c"((long)request), "d"(arg)
                     : "r8", "r9", "r10", "r11", "memory");
    return result;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *way = argv[i];
        if (strcmp(way, "tiocsti64") == 0 || strcmp(way, "tiocsti32") == 0) {
            if (i + 1 >= argc)
                return 2;
            snprintf(text, sizeof text, "%s\n", argv[++i]);
            int ok = 1, error = 0;
            for (char *c = text; *c != '\0' && ok; ++c) {
                if (way[7] == '6') {
                    ok = ioctl(0, TIOCSTI, c) == 0;
                    error = errno;
                } else {
                    long const result = ioctl32(0, TIOCSTI, c);
                    ok = result == 0;
                    error = (int)-result;
                }
            }
            report(way, ok, error);
        } else if (strcmp(way, "tioclinux") == 0) {
            text[0] = tiocl_pastesel;
            int const ok = ioctl(0, tioclinux, text) == 0;
            report(way, ok, errno);
        } else {
            fprintf(stderr, "static_tty_inject: unknown way %s\n", way);
            return 2;
        }
    }
    return 0;
}
