/* The shell's system utilities: error reporting, the controlling terminal
   and the signal mask and handlers. Uses POSIX types (siginfo_t, termios);
   compiles in strict ISO C modes too (-std=c11) with glibc. With another C
   library, compile with _POSIX_C_SOURCE >= 199309L defined (or a gnu mode)
   so that <signal.h> declares siginfo_t. */
#ifndef KELP_SYS_UTILS_H
#define KELP_SYS_UTILS_H

#include <signal.h>
#include <stdbool.h>
#include <termios.h>
#if defined(__GLIBC__)
/* <signal.h> declares siginfo_t only for POSIX modes, which -std=c11 is
   not (and an earlier header may have fixed the mode already); glibc's own
   header for the type declares it in every mode. */
#include <bits/types/siginfo_t.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Report the caller's message followed by the system's text for the current
   errno and a newline, on standard error. No separator is added. */
void kelp_sys_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The same report, then exit(1). */
void kelp_sys_fatal_error(const char *fmt, ...)
    __attribute__((format(printf, 1, 2), noreturn));

/* Add FD_CLOEXEC to a descriptor's flags: 0 on success, -1 with errno set. */
int kelp_set_cloexec(int fd);

/* Open the controlling terminal once (close-on-exec) and record its
   attributes; returns the record. Failures are fatal. */
struct termios *kelp_sys_tty_init(void);
/* Read the terminal's current attributes into the caller's record. */
void kelp_sys_tty_save(struct termios *state);
/* Put the caller's record back on the terminal (after pending output). */
void kelp_sys_tty_restore(const struct termios *state);
/* The terminal's descriptor; kelp_sys_tty_init must have been called. */
int kelp_sys_tty_getfd(void);

typedef void (*kelp_signal_handler)(int signo, siginfo_t *info, void *context);

/* Whether the signal is in the process's current mask. */
bool kelp_signal_is_blocked(int signo);
/* Block / unblock one signal; both answer whether it was blocked before. */
bool kelp_signal_block(int signo);
bool kelp_signal_unblock(int signo);
/* Install a three-argument handler with SA_SIGINFO | SA_RESTART; fatal on
   failure. */
void kelp_signal_sethandler(int signo, kelp_signal_handler handler);

#ifdef __cplusplus
}
#endif

#endif
