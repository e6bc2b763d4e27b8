/* trespass ACTION [ARG]...: tries one thing that a blacklist may forbid, then
   prints "done". The actions:
     fork MARKER, vfork MARKER, thread MARKER
                       a new process (or thread) creates the file MARKER
     exec MARKER, execveat MARKER
                       becomes "touch MARKER" through execve or execveat
     unlink FILE       removes FILE
     connect PORT      connects to 127.0.0.1:PORT over TCP and sends a byte
     udp PORT          sends a datagram to 127.0.0.1:PORT
     inherited-udp PORT
                       the same through descriptor 7, a datagram socket it
                       inherited: sendto alone, no socket call before it
     hold              prints "PID ADDRESS" of a word holding "untouched",
                       then, once its standard input ends, "word: WORD"
     vm-write PID ADDRESS, ptrace-write PID ADDRESS
                       writes "changed" over that word of process PID
     vm-read PID ADDRESS
                       reads that word of process PID and prints "read: WORD"
     proc-mem-write PID ADDRESS
                       writes "changed" over it through /proc/PID/mem
     child ACTION      does one of the four actions above to a child of its
                       own that holds the word, which prints "word: WORD" */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static char word[16] = "untouched";

static void fail(const char *what)
{
    fprintf(stderr, "trespass: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void create(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
}

static void *thread_main(void *path)
{
    create(path);
    return NULL;
}

static struct sockaddr_in loopback(const char *port)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

static void wait_child(pid_t pid)
{
    if (pid < 0)
        fail("fork");
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
}

static int run(const char *action, const char *arg, pid_t target, void *address);

/* A child that holds the word at the same address (a fork copies it), and
   prints it once the parent is done with it. */
static int with_own_child(const char *action)
{
    int done[2];
    if (pipe(done) != 0)
        fail("pipe");
    fflush(stdout);
    pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        close(done[1]);
        char byte;
        while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
        }
        printf("word: %s\n", word);
        fflush(stdout);
        _exit(0);
    }
    close(done[0]);
    int const status = run(action, "", child, word);
    close(done[1]);
    wait_child(child);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: trespass ACTION [ARG]...\n");
        return 2;
    }
    if (strcmp(argv[1], "child") == 0 && argc == 3)
        return with_own_child(argv[2]);
    pid_t const target = argc > 2 ? (pid_t)atol(argv[2]) : 0;
    void *const address = argc > 3 ? (void *)strtoull(argv[3], NULL, 16) : NULL;
    return run(argv[1], argc > 2 ? argv[2] : "", target, address);
}

static int run(const char *action, const char *arg, pid_t target, void *address)
{
    if (strcmp(action, "fork") == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            create(arg);
            _exit(0);
        }
        wait_child(pid);
    } else if (strcmp(action, "vfork") == 0) {
        pid_t pid = vfork();
        if (pid == 0) {
            create(arg);
            _exit(0);
        }
        wait_child(pid);
    } else if (strcmp(action, "thread") == 0) {
        pthread_t thread;
        if ((errno = pthread_create(&thread, NULL, thread_main, (void *)arg)) != 0)
            fail("pthread_create");
        pthread_join(thread, NULL);
    } else if (strcmp(action, "exec") == 0) {
        execl("/usr/bin/touch", "touch", arg, (char *)NULL);
        fail("execve");
    } else if (strcmp(action, "execveat") == 0) {
        char *touch_argv[] = {"touch", (char *)arg, NULL};
        syscall(SYS_execveat, AT_FDCWD, "/usr/bin/touch", touch_argv, environ, 0);
        fail("execveat");
    } else if (strcmp(action, "unlink") == 0) {
        if (unlink(arg) != 0)
            fail("unlink");
    } else if (strcmp(action, "connect") == 0) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = loopback(arg);
        if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0)
            fail("connect");
        if (write(fd, "x", 1) != 1)
            fail("write");
        close(fd);
    } else if (strcmp(action, "udp") == 0) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address = loopback(arg);
        if (fd < 0 ||
            sendto(fd, "x", 1, 0, (struct sockaddr *)&address, sizeof address) != 1)
            fail("sendto");
        close(fd);
    } else if (strcmp(action, "inherited-udp") == 0) {
        struct sockaddr_in address = loopback(arg);
        if (sendto(7, "x", 1, 0, (struct sockaddr *)&address, sizeof address) != 1)
            fail("sendto");
    } else if (strcmp(action, "hold") == 0) {
        printf("%d %p\n", (int)getpid(), (void *)word);
        fflush(stdout);
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        printf("word: %s\n", word);
        return 0;
    } else if (strcmp(action, "vm-write") == 0) {
        char changed[] = "changed";
        struct iovec local = {changed, sizeof changed}, remote = {address, sizeof changed};
        if (process_vm_writev(target, &local, 1, &remote, 1, 0) < 0)
            fail("process_vm_writev");
    } else if (strcmp(action, "vm-read") == 0) {
        char seen[16] = "";
        struct iovec local = {seen, sizeof seen - 1}, remote = {address, sizeof seen - 1};
        if (process_vm_readv(target, &local, 1, &remote, 1, 0) < 0)
            fail("process_vm_readv");
        printf("read: %s\n", seen);
    } else if (strcmp(action, "proc-mem-write") == 0) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/mem", (int)target);
        int fd = open(path, O_WRONLY);
        if (fd < 0 || pwrite(fd, "changed", 8, (off_t)(uintptr_t)address) != 8)
            fail(path);
        close(fd);
    } else if (strcmp(action, "ptrace-write") == 0) {
        if (ptrace(PTRACE_ATTACH, target, NULL, NULL) != 0)
            fail("ptrace");
        wait_child(target);
        long data = 0;
        memcpy(&data, "changed", 8);
        if (ptrace(PTRACE_POKEDATA, target, address, (void *)data) != 0)
            fail("ptrace");
        ptrace(PTRACE_DETACH, target, NULL, NULL);
    } else {
        fprintf(stderr, "trespass: unknown action %s\n", action);
        return 2;
    }
    printf("done\n");
    return 0;
}
