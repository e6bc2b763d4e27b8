/* Changes the limits, priority, scheduling, affinity and I/O priority of
 * other processes, or shows them:
 *   reach_out at task PID|parent   prlimit64 (descriptors: 3), setpriority
 *                                  PRIO_PROCESS (19), sched_setscheduler and
 *                                  sched_setattr (SCHED_IDLE), sched_setparam,
 *                                  sched_setaffinity (the first allowed CPU
 *                                  only), ioprio_set IOPRIO_WHO_PROCESS (idle)
 *                                  on that task (parent: getppid(); name:NAME:
 *                                  the first other process called NAME, once
 *                                  there is one, within 10 s)
 *   reach_out at group PGID        setpriority PRIO_PGRP and ioprio_set
 *                                  IOPRIO_WHO_PGRP on that group (0: its own)
 *   reach_out at user UID          setpriority PRIO_USER and ioprio_set
 *                                  IOPRIO_WHO_USER (0: its own user)
 * each printing "CALL: OK" or "CALL: ENAME";
 *   reach_out tree                 leads a group of its own, forks a child and
 *                                  does all of that to the child, by its pid
 *                                  and through the group, then the child shows
 *                                  itself ("child: STATE");
 *   reach_out show [PID]           shows PID (default: itself) as
 *                                  "nofile N nice N policy P cpus N ioprio N". */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define IOPRIO_IDLE (3 << 13)

struct attr {
    unsigned size, policy;
    unsigned long long flags;
    int nice;
    unsigned priority;
    unsigned long long runtime, deadline, period;
};

static void print(const char *what, long result)
{
    if (result >= 0)
        printf("%s: OK\n", what);
    else if (errno == EPERM)
        printf("%s: EPERM\n", what);
    else if (errno == ESRCH)
        printf("%s: ESRCH\n", what);
    else
        printf("%s: %s\n", what, strerror(errno));
    fflush(stdout);
}

static void at_task(pid_t pid)
{
    struct rlimit three = {3, 3};
    print("prlimit64", syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, &three, NULL));
    print("setpriority", syscall(SYS_setpriority, PRIO_PROCESS, pid, 19));
    struct sched_param zero = {0};
    print("sched_setscheduler", syscall(SYS_sched_setscheduler, pid, SCHED_IDLE, &zero));
    print("sched_setparam", syscall(SYS_sched_setparam, pid, &zero));
    struct attr a = {sizeof a, SCHED_IDLE, 0, 19, 0, 0, 0, 0};
    print("sched_setattr", syscall(SYS_sched_setattr, pid, &a, 0));
    cpu_set_t cpus, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &cpus)) {
                CPU_SET(i, &one);
                break;
            }
    print("sched_setaffinity", syscall(SYS_sched_setaffinity, pid, sizeof one, &one));
    print("ioprio_set", syscall(SYS_ioprio_set, 1, pid, IOPRIO_IDLE));
}

static void at_group(pid_t group)
{
    print("setpriority group", syscall(SYS_setpriority, PRIO_PGRP, group, 19));
    print("ioprio_set group", syscall(SYS_ioprio_set, 2, group, IOPRIO_IDLE));
}

static void at_user(uid_t user)
{
    print("setpriority user", syscall(SYS_setpriority, PRIO_USER, user, 19));
    print("ioprio_set user", syscall(SYS_ioprio_set, 3, user, IOPRIO_IDLE));
}

static void show(const char *prefix, pid_t pid)
{
    struct rlimit limit = {0, 0};
    syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, NULL, &limit);
    errno = 0;
    int const nice = getpriority(PRIO_PROCESS, (id_t)pid);
    int const policy = sched_getscheduler(pid);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(pid, sizeof cpus, &cpus);
    long const ioprio = syscall(SYS_ioprio_get, 1, pid);
    printf("%snofile %llu nice %d policy %s cpus %d ioprio %ld\n", prefix,
           (unsigned long long)limit.rlim_cur, nice,
           policy == SCHED_IDLE ? "idle" : policy == SCHED_OTHER ? "other" : "else",
           CPU_COUNT(&cpus), ioprio);
    fflush(stdout);
}

static int tree(void)
{
    if (setpgid(0, 0) != 0)
        perror("setpgid");
    int go[2];
    if (pipe(go) != 0)
        return 1;
    pid_t const child = fork();
    if (child == 0) {
        char byte;
        close(go[1]);
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        show("child: ", 0);
        _exit(0);
    }
    close(go[0]);
    at_task(child);
    at_group(0);
    if (write(go[1], "g", 1) != 1)
        return 1;
    int status;
    waitpid(child, &status, 0);
    return 0;
}

/* The first process called `name` but this one, or -1 after 10 s. */
static pid_t find(const char *name)
{
    for (int tries = 0; tries < 1000; ++tries) {
        DIR *proc = opendir("/proc");
        if (proc == NULL)
            return -1;
        struct dirent *e;
        pid_t found = -1;
        while (found < 0 && (e = readdir(proc)) != NULL) {
            pid_t const pid = (pid_t)atoi(e->d_name);
            if (pid <= 0 || pid == getpid())
                continue;
            char path[64], comm[64] = "";
            snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
            FILE *f = fopen(path, "r");
            if (f == NULL)
                continue;
            if (fgets(comm, sizeof comm, f) != NULL) {
                comm[strcspn(comm, "\n")] = '\0';
                if (strcmp(comm, name) == 0)
                    found = pid;
            }
            fclose(f);
        }
        closedir(proc);
        if (found > 0)
            return found;
        usleep(10000);
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "show") == 0) {
        show("", argc >= 3 ? (pid_t)atoi(argv[2]) : 0);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "tree") == 0)
        return tree();
    if (argc != 4 || strcmp(argv[1], "at") != 0) {
        fprintf(stderr, "usage: reach_out at task|group|user ID | tree | show [PID]\n");
        return 2;
    }
    long const id = strcmp(argv[3], "parent") == 0       ? (long)getppid()
                    : strncmp(argv[3], "name:", 5) == 0 ? (long)find(argv[3] + 5)
                                                         : atol(argv[3]);
    if (id < 0) {
        printf("no such process\n");
        return 1;
    }
    if (strcmp(argv[2], "task") == 0)
        at_task((pid_t)id);
    else if (strcmp(argv[2], "group") == 0)
        at_group((pid_t)id);
    else
        at_user((uid_t)id);
    printf("done\n");
    return 0;
}
