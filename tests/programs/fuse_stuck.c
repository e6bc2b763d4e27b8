/* Leaves one of its threads in a FUSE request that its own server never
 * answers, then makes a call (as a blacklist would forbid: unlink):
 *   fuse_stuck DIR FILE [here]
 * mounts a FUSE file system of its own on DIR (in a mount namespace of its
 * own, or with `here` in the one it started in), with a server (a child process) that answers the kernel's INIT and
 * reads every other request without answering; a thread then looks up
 * DIR/x, which waits for ever. The process that holds the device open
 * holds that thread too, so neither can end by itself. Prints "fuse:
 * ENAME" where the device cannot be had, "stuck" once the thread waits,
 * then unlinks FILE and prints "unlinked". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static char path[4096];

static void *look_up(void *unused)
{
    (void)unused;
    struct stat st;
    stat(path, &st); /* waits for ever */
    return NULL;
}

/* Answers INIT, then reads requests and answers none. */
static void serve(int fd)
{
    static char buffer[1 << 20];
    for (;;) {
        ssize_t const n = read(fd, buffer, sizeof buffer);
        if (n < (ssize_t)sizeof(struct fuse_in_header))
            continue;
        struct fuse_in_header const *in = (const struct fuse_in_header *)buffer;
        if (in->opcode != FUSE_INIT)
            continue;
        struct {
            struct fuse_out_header header;
            struct fuse_init_out init;
        } reply;
        memset(&reply, 0, sizeof reply);
        reply.header.len = sizeof reply;
        reply.header.unique = in->unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = 4096;
        if (write(fd, &reply, sizeof reply) < 0)
            _exit(1);
    }
}

/* The state letter of this process's thread `tid`. */
static char state_of(pid_t tid)
{
    char file[64], text[512];
    snprintf(file, sizeof file, "/proc/self/task/%d/stat", (int)tid);
    FILE *f = fopen(file, "r");
    if (f == NULL)
        return 0;
    size_t const n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    char const *end = strrchr(text, ')');
    return end != NULL && end[1] == ' ' ? end[2] : 0;
}

static pid_t looker;

static void *look_up_here(void *unused)
{
    looker = (pid_t)syscall(SYS_gettid);
    return look_up(unused);
}

int main(int argc, char **argv)
{
    int const here = argc == 4 && strcmp(argv[3], "here") == 0;
    if (argc != 3 + here) {
        fprintf(stderr, "usage: fuse_stuck DIR FILE [here]\n");
        return 2;
    }
    if (!here && (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)) {
        printf("namespace: %s\n", strerror(errno));
        return 0;
    }
    int const fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("fuse: %s\n", errno == EACCES ? "EACCES" : errno == ENOENT ? "ENOENT" : strerror(errno));
        return 0;
    }
    char options[128];
    snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=%d,group_id=%d", fd,
             (int)getuid(), (int)getgid());
    if (mount("fuse_stuck", argv[1], "fuse", MS_NOSUID | MS_NODEV, options) != 0) {
        printf("mount: %s\n", strerror(errno));
        return 0;
    }
    if (fork() == 0) {
        serve(fd);
        _exit(0);
    }
    snprintf(path, sizeof path, "%s/x", argv[1]);
    pthread_t thread;
    pthread_create(&thread, NULL, look_up_here, NULL);
    /* The lookup waits (S) in the kernel for its answer. */
    for (int i = 0; i < 5000; ++i) {
        if (looker != 0 && state_of(looker) == 'S')
            break;
        usleep(1000);
    }
    usleep(50000);
    printf("stuck\n");
    fflush(stdout);
    unlink(argv[2]);
    printf("unlinked\n");
    return 0;
}
