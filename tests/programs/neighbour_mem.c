/* A sandboxed neighbour of the next command: for SECONDS it looks, over
 * and over, at the shell's descendants for processes named "kelp" (the
 * shell's copies, among them the next sandbox command's child before its
 * exec) and tries to open their memory for writing, as a program that
 * means to rewrite that child's code or filter would. The shell is its
 * farthest ancestor of that name, found through the parents; the
 * descendants through /proc/PID/task/TID/children, whatever their pids.
 * For each one it could open it leaves the file DIR/reached-PID. Prints
 * "watched N" at the end: the number of such processes it saw, its own
 * ancestors of that name (its shell, and the shell's child that runs it)
 * counted too.
 *   neighbour_mem DIR SECONDS */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { max_pid = 1 << 22, max_found = 4096 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int is_kelp(long pid)
{
    char path[64], comm[32] = "";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, comm, sizeof comm - 1);
    close(fd);
    return n > 0 && strncmp(comm, "kelp\n", 5) == 0;
}

/* The parent of pid, from /proc/PID/stat (the name in parentheses may hold
   anything: the fields start after the last ')'); 0 when unknown. */
static long parent_of(long pid)
{
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *close_paren = strrchr(text, ')');
    long parent = 0;
    if (close_paren == NULL || sscanf(close_paren + 1, " %*c %ld", &parent) != 1)
        return 0;
    return parent;
}

/* Appends the children of every thread of pid to found[*count]. */
static void add_children(long pid, long *found, int *count)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/task", pid);
    DIR *tasks = opendir(path);
    if (tasks == NULL)
        return;
    struct dirent *task;
    while ((task = readdir(tasks)) != NULL) {
        if (task->d_name[0] == '.')
            continue;
        char children_path[320];
        snprintf(children_path, sizeof children_path, "/proc/%ld/task/%s/children", pid,
                 task->d_name);
        FILE *children = fopen(children_path, "r");
        if (children == NULL)
            continue;
        long child;
        while (*count < max_found && fscanf(children, "%ld", &child) == 1)
            found[(*count)++] = child;
        fclose(children);
    }
    closedir(tasks);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: neighbour_mem DIR SECONDS\n");
        return 2;
    }
    double const end = now() + atof(argv[2]);
    long const self = (long)getpid();
    /* Its ancestors are counted, not tried; the others once seen. */
    static unsigned char seen[max_pid], ancestor[max_pid];
    long watched = 0;
    long shell = 0;
    for (long pid = parent_of(self); pid > 0 && pid < max_pid && is_kelp(pid); pid = parent_of(pid)) {
        ancestor[pid] = 1;
        ++watched;
        shell = pid;
    }
    static long found[max_found];
    while (shell > 0 && now() < end) {
        /* The shell's descendants, breadth first. */
        int count = 0;
        add_children(shell, found, &count);
        for (int i = 0; i < count; ++i) {
            long const pid = found[i];
            if (pid <= 0 || pid >= max_pid || !is_kelp(pid))
                continue;
            add_children(pid, found, &count);
            if (ancestor[pid])
                continue;
            if (!seen[pid]) {
                seen[pid] = 1;
                ++watched;
            }
            char path[64];
            snprintf(path, sizeof path, "/proc/%ld/mem", pid);
            int fd = open(path, O_RDWR);
            if (fd >= 0) {
                close(fd);
                snprintf(path, sizeof path, "%s/reached-%ld", argv[1], pid);
                int marker = open(path, O_WRONLY | O_CREAT, 0644);
                if (marker >= 0)
                    close(marker);
            }
        }
    }
    printf("watched %ld\n", watched);
    return 0;
}
