/* The 32-bit workload, without the C library: getppid through the 32-bit
 * entry a number of times (argv[1], default 200000), then exit. The calls go
 * through the kernel's vDSO entry (__kernel_vsyscall, found in the auxiliary
 * vector), as the C library makes them; int $0x80 only where there is none.
 *
 * Under a filter that hands 32-bit calls to a tracer when no tracer is there
 * (the sandbox's own, where it cannot decide them in the kernel), each of
 * these calls fails with ENOSYS, the exit included: the program then leaves
 * through the 64-bit entry instead, so that it ends normally in every column
 * of the benchmark. The results of getppid are not looked at for the same
 * reason. */

enum { at_null = 0, at_sysinfo = 32 };
enum { nr_getppid = 64, nr_exit_group = 252 };

typedef void (*entry_fn)(void);

static unsigned long parse_count(const char *text)
{
    unsigned long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        n = n * 10 + (unsigned long)(*text - '0');
    return n;
}

static long call0(entry_fn entry, long nr)
{
    long ret;
    if (entry != 0)
        __asm__ volatile("call *%[entry]" : "=a"(ret) : "0"(nr), [entry] "r"(entry) : "memory", "cc");
    else
        __asm__ volatile("int $0x80" : "=a"(ret) : "0"(nr) : "memory", "cc");
    return ret;
}

static void __attribute__((noreturn)) leave(entry_fn entry, int status)
{
    if (entry != 0)
        __asm__ volatile("call *%[entry]" : : "a"(nr_exit_group), "b"(status), [entry] "r"(entry) : "memory");
    else
        __asm__ volatile("int $0x80" : : "a"(nr_exit_group), "b"(status) : "memory");
    /* Still here: far jump into the 64-bit code segment, then exit_group
     * through syscall. The three instructions there have the same encoding
     * in both modes: mov $231, %eax; mov %ebx, %edi; syscall. */
    __asm__ volatile("ljmp $0x33, $1f\n"
                     "1:\n\t"
                     ".byte 0xb8, 0xe7, 0x00, 0x00, 0x00\n\t"
                     ".byte 0x89, 0xdf\n\t"
                     ".byte 0x0f, 0x05"
                     :
                     : "b"(status));
    for (;;)
        ;
}

void __attribute__((noreturn, used)) start_c(long *stack)
{
    long const argc = stack[0];
    char **const argv = (char **)(stack + 1);
    /* After argv and its null come the environment and its null, then the
     * auxiliary vector's pairs. */
    char **p = argv + argc + 1;
    while (*p != 0)
        ++p;
    entry_fn entry = 0;
    for (long *aux = (long *)(p + 1); aux[0] != at_null; aux += 2)
        if (aux[0] == at_sysinfo)
            entry = (entry_fn)aux[1];

    unsigned long const count = argc > 1 ? parse_count(argv[1]) : 200000;
    for (unsigned long i = 0; i < count; ++i)
        call0(entry, nr_getppid);
    leave(entry, 0);
}

/* The kernel starts the program with argc at the top of the stack. */
__asm__(".globl _start\n"
        "_start:\n\t"
        "xorl %ebp, %ebp\n\t"
        "pushl %esp\n\t"
        "call start_c\n\t"
        "hlt");
