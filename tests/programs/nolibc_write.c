/* A program without the C library whose system calls are exactly known:
 * write(1, "hello\n", 6), then exit(0). */
static long raw_syscall3(long nr, long a, long b, long c)
{
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(nr), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return ret;
}

void _start(void)
{
    static const char text[] = "hello\n";
    raw_syscall3(1, 1, (long)text, 6);
    raw_syscall3(60, 0, 0, 0);
    for (;;)
        ;
}
