/* A 32-bit program without the C library that makes the i386 multiplexers'
 * calls through the 32-bit entry, each after a line saying so:
 * socketcall(SYS_SENDTO) on no socket, then ipc(SEMTIMEDOP) on no
 * semaphore set (both fail where they are let through), then "done" and
 * exit(0). */
static const char socketcall_line[] = "socketcall\n";
static const char ipc_line[] = "ipc\n";
static const char done_line[] = "done\n";
static const char byte[] = "x";

static long call(long nr, long a, long b, long c, long d, long e)
{
    long ret;
    __asm__ volatile("int $0x80"
                     : "=a"(ret)
                     : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                     : "memory");
    return ret;
}

static void say(const char *text, long length)
{
    call(4, 1, (long)text, length, 0, 0);
}

void _start(void)
{
    /* sendto(-1, "x", 1, 0, 0, 0), as socketcall's argument block. */
    unsigned long sendto_args[6] = {(unsigned long)-1, (unsigned long)byte, 1, 0, 0, 0};
    say(socketcall_line, sizeof socketcall_line - 1);
    call(102, 11, (long)sendto_args, 0, 0, 0);
    /* semtimedop(-1, 0, 0, 0): ipc's call 4. */
    say(ipc_line, sizeof ipc_line - 1);
    call(117, 4, -1, 0, 0, 0);
    say(done_line, sizeof done_line - 1);
    call(1, 0, 0, 0, 0, 0);
    for (;;)
        ;
}
