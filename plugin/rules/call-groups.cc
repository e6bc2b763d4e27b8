// The groups of calls, as data. Every variant of a call that the kernel
// has belongs to the call's group: its *at, 2, 3 and mmsg forms, and the
// forms that do the same through another object (a descriptor, a path that
// is not followed). The calls of the i386 ABI need no lines of their own:
// they are matched as the x86-64 calls they stand for (socketcall and ipc
// by the call they carry). A test checks every line against libaudit's
// names, and the lines newer than libaudit against the running kernel.
#include "call-groups.h"

#include <string.h>

namespace sandbox {

namespace {

constexpr GroupCall network[] = {
    {41, "socket"},
    {53, "socketpair"},
    {49, "bind"},
    {50, "listen"},
    {42, "connect"},
    {43, "accept"},
    {288, "accept4"},
    {48, "shutdown"},
    {51, "getsockname"},
    {52, "getpeername"},
    {54, "setsockopt"},
    {55, "getsockopt"},
    {44, "sendto"},
    {46, "sendmsg"},
    {307, "sendmmsg"},
    {45, "recvfrom"},
    {47, "recvmsg"},
    {299, "recvmmsg"},
};

constexpr GroupCall process[] = {
    {56, "clone"},
    {435, "clone3"},
    {57, "fork"},
    {58, "vfork"},
    {59, "execve"},
    {322, "execveat"},
};

constexpr GroupCall exec[] = {
    {59, "execve"},
    {322, "execveat"},
};

constexpr GroupCall signal[] = {
    {62, "kill"},
    {200, "tkill"},
    {234, "tgkill"},
    {129, "rt_sigqueueinfo"},
    {297, "rt_tgsigqueueinfo"},
    {424, "pidfd_send_signal"},
};

constexpr GroupCall file_write[] = {
    // Creating.
    {85, "creat"},
    {133, "mknod"},
    {259, "mknodat"},
    {83, "mkdir"},
    {258, "mkdirat"},
    {88, "symlink"},
    {266, "symlinkat"},
    // Linking.
    {86, "link"},
    {265, "linkat"},
    // Writing, to any descriptor: the call cannot tell a file from the rest.
    {1, "write"},
    {20, "writev"},
    {18, "pwrite"},
    {296, "pwritev"},
    {328, "pwritev2"},
    {40, "sendfile"},
    {275, "splice"},
    {326, "copy_file_range"},
    {209, "io_submit"}, // its IOCB_CMD_PWRITE and PWRITEV write
    {76, "truncate"},
    {77, "ftruncate"},
    {285, "fallocate"},
    // Renaming.
    {82, "rename"},
    {264, "renameat"},
    {316, "renameat2"},
    // Removing.
    {87, "unlink"},
    {263, "unlinkat"},
    {84, "rmdir"},
    // Changing the metadata.
    {90, "chmod"},
    {91, "fchmod"},
    {268, "fchmodat"},
    {452, "fchmodat2"},
    {92, "chown"},
    {93, "fchown"},
    {94, "lchown"},
    {260, "fchownat"},
    {132, "utime"},
    {235, "utimes"},
    {261, "futimesat"},
    {280, "utimensat"},
    {188, "setxattr"},
    {189, "lsetxattr"},
    {190, "fsetxattr"},
    {463, "setxattrat"},
    {197, "removexattr"},
    {198, "lremovexattr"},
    {199, "fremovexattr"},
    {466, "removexattrat"},
    {469, "file_setattr"},
};

// A rename onto an existing name removes what was there.
constexpr GroupCall remove[] = {
    {87, "unlink"},
    {263, "unlinkat"},
    {84, "rmdir"},
    {82, "rename"},
    {264, "renameat"},
    {316, "renameat2"},
};

constexpr GroupCall privileged[] = {
    // Mounts.
    {165, "mount"},
    {166, "umount2"},
    {155, "pivot_root"},
    {161, "chroot"},
    {428, "open_tree"},
    {467, "open_tree_attr"},
    {429, "move_mount"},
    {430, "fsopen"},
    {431, "fsconfig"},
    {432, "fsmount"},
    {433, "fspick"},
    {442, "mount_setattr"},
    // Modules.
    {175, "init_module"},
    {313, "finit_module"},
    {176, "delete_module"},
    // Reboot, and booting another kernel.
    {169, "reboot"},
    {246, "kexec_load"},
    {320, "kexec_file_load"},
    // Swap.
    {167, "swapon"},
    {168, "swapoff"},
    // The clock.
    {164, "settimeofday"},
    {227, "clock_settime"},
    {159, "adjtimex"},
    {305, "clock_adjtime"},
    // Namespaces.
    {272, "unshare"},
    {308, "setns"},
    // Keyrings.
    {248, "add_key"},
    {249, "request_key"},
    {250, "keyctl"},
};

constexpr GroupCall ipc[] = {
    // System V message queues, semaphores and shared memory.
    {68, "msgget"},
    {69, "msgsnd"},
    {70, "msgrcv"},
    {71, "msgctl"},
    {64, "semget"},
    {65, "semop"},
    {220, "semtimedop"},
    {66, "semctl"},
    {29, "shmget"},
    {30, "shmat"},
    {67, "shmdt"},
    {31, "shmctl"},
    // POSIX message queues.
    {240, "mq_open"},
    {241, "mq_unlink"},
    {242, "mq_timedsend"},
    {243, "mq_timedreceive"},
    {244, "mq_notify"},
    {245, "mq_getsetattr"},
};

constexpr CallGroup groups[] = {
    {"@network", "creating and using sockets", network},
    {"@process", "creating processes and threads, and running programs", process},
    {"@exec", "running programs", exec},
    {"@signal", "sending signals", signal},
    {"@file-write",
     "creating, linking, writing, renaming and removing files, and changing their metadata",
     file_write},
    {"@delete", "removing files and directories, and renaming over them", remove},
    {"@privileged", "mounts, kernel modules, reboot, swap, the clock, namespaces and keyrings",
     privileged},
    {"@ipc", "System V message queues, semaphores and shared memory, and POSIX message queues", ipc},
};

} // namespace

std::span<const CallGroup> call_groups()
{
    return groups;
}

const CallGroup *find_call_group(const char *token)
{
    for (const CallGroup &group : groups)
        if (strcmp(group.name, token) == 0)
            return &group;
    return nullptr;
}

} // namespace sandbox
