/* Does what its arguments say, in order, so that tests can build the
 * behaviour they need from a few words:
 *   write TEXT        write TEXT and a newline to standard output
 *   syscall NR        make system call NR (decimal, or 0x hexadecimal, all 64
 *                     bits of the number register) with no arguments
 *   unlink PATH       unlink(2) PATH
 *   fork-write TEXT   fork; the child writes TEXT; the parent waits for it
 *   vfork-write TEXT  vfork; the child writes TEXT with write(2) and _exits
 *   thread-write TEXT start a thread that writes TEXT; join it
 *   forks N           fork N short-lived children one after the other,
 *                     each exiting at once, and wait for each
 *   daemon            fork a child that leaves the session (setsid), prints
 *                     "daemon PID" and sleeps; go on once it has printed
 *   thread-exec PROG  a second thread executes PROG (with the word
 *                     "from-thread" as argument) while the first sleeps
 *   traceme           ask to be traced with PTRACE_TRACEME; print the result
 *   clone-untraced T  clone(CLONE_UNTRACED) a child that writes T; print
 *                     "refused" when that fails with EPERM
 *   clone3 TEXT       clone3 a child that writes TEXT; print "clone3 ENOSYS"
 *                     when that fails with ENOSYS
 *   segv              dereference a null pointer
 *   raise SIG         raise signal SIG (a number)
 *   catch SIG         install a handler for SIG that writes "caught N"
 *   sleep MS          sleep MS milliseconds
 *   wait-input        read standard input to its end: go on once the test
 *                     has closed it
 *   exit N            exit with status N
 *   pid               write the process's pid and a newline
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void say(const char *text)
{
    char line[4096];
    size_t n = strlen(text);
    if (n > sizeof line - 1)
        n = sizeof line - 1;
    memcpy(line, text, n);
    line[n] = '\n';
    if (write(1, line, n + 1) < 0)
        _exit(3);
}

static void *thread_main(void *text)
{
    say(text);
    return NULL;
}

static void *exec_main(void *program)
{
    execl(program, program, "from-thread", (char *)NULL);
    say("exec failed");
    _exit(6);
}

static void on_signal(int signo)
{
    char text[32];
    snprintf(text, sizeof text, "caught %d", signo);
    say(text);
}

static void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
        ;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *action = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : "";
        if (strcmp(action, "write") == 0) {
            say(arg);
            ++i;
        } else if (strcmp(action, "syscall") == 0) {
            syscall((long)strtoull(arg, NULL, 0), 0, 0, 0, 0, 0, 0);
            ++i;
        } else if (strcmp(action, "unlink") == 0) {
            syscall(SYS_unlink, arg);
            ++i;
        } else if (strcmp(action, "fork-write") == 0) {
            pid_t pid = fork();
            if (pid == 0) {
                say(arg);
                _exit(0);
            }
            waitpid(pid, NULL, 0);
            ++i;
        } else if (strcmp(action, "vfork-write") == 0) {
            pid_t pid = vfork();
            if (pid == 0) {
                if (write(1, arg, strlen(arg)) < 0)
                    _exit(3);
                _exit(0);
            }
            waitpid(pid, NULL, 0);
            ++i;
        } else if (strcmp(action, "thread-write") == 0) {
            pthread_t thread;
            if (pthread_create(&thread, NULL, thread_main, (void *)arg) != 0)
                return 4;
            pthread_join(thread, NULL);
            ++i;
        } else if (strcmp(action, "forks") == 0) {
            long n = strtol(arg, NULL, 10);
            for (long k = 0; k < n; ++k) {
                pid_t pid = fork();
                if (pid == 0)
                    _exit(0);
                int status;
                if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
                    return 5;
            }
            ++i;
        } else if (strcmp(action, "daemon") == 0) {
            int ready[2];
            if (pipe(ready) != 0)
                return 7;
            pid_t pid = fork();
            if (pid == 0) {
                setsid();
                char text[32];
                snprintf(text, sizeof text, "daemon %d", (int)getpid());
                say(text);
                if (write(ready[1], "", 1) != 1)
                    _exit(3);
                for (;;)
                    pause();
            }
            /* The parent ends once the daemon has announced itself. */
            char byte;
            if (pid < 0 || read(ready[0], &byte, 1) != 1)
                return 7;
        } else if (strcmp(action, "thread-exec") == 0) {
            pthread_t thread;
            if (pthread_create(&thread, NULL, exec_main, (void *)arg) != 0)
                return 4;
            for (;;)
                pause();
        } else if (strcmp(action, "traceme") == 0) {
            char text[32];
            snprintf(text, sizeof text, "traceme %ld", ptrace(PTRACE_TRACEME, 0, NULL, NULL));
            say(text);
        } else if (strcmp(action, "clone-untraced") == 0) {
            long pid = syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0);
            if (pid == 0) {
                say(arg);
                _exit(0);
            }
            if (pid < 0)
                say(errno == EPERM ? "refused" : "failed");
            else
                waitpid((pid_t)pid, NULL, 0);
            ++i;
        } else if (strcmp(action, "clone3") == 0) {
            struct clone_args args;
            memset(&args, 0, sizeof args);
            args.exit_signal = SIGCHLD;
            long pid = syscall(SYS_clone3, &args, sizeof args);
            if (pid == 0) {
                say(arg);
                _exit(0);
            }
            if (pid < 0)
                say(errno == ENOSYS ? "clone3 ENOSYS" : "failed");
            else
                waitpid((pid_t)pid, NULL, 0);
            ++i;
        } else if (strcmp(action, "segv") == 0) {
            volatile int *p = NULL;
            *p = 1;
        } else if (strcmp(action, "raise") == 0) {
            raise((int)strtol(arg, NULL, 10));
            ++i;
        } else if (strcmp(action, "catch") == 0) {
            signal((int)strtol(arg, NULL, 10), on_signal);
            ++i;
        } else if (strcmp(action, "sleep") == 0) {
            sleep_ms(strtol(arg, NULL, 10));
            ++i;
        } else if (strcmp(action, "wait-input") == 0) {
            char buffer[64];
            ssize_t n;
            while ((n = read(0, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                ;
        } else if (strcmp(action, "pid") == 0) {
            char text[32];
            snprintf(text, sizeof text, "%d", (int)getpid());
            say(text);
        } else if (strcmp(action, "exit") == 0) {
            return (int)strtol(arg, NULL, 10);
        } else {
            fprintf(stderr, "actions: unknown action %s\n", action);
            return 2;
        }
    }
    return 0;
}
