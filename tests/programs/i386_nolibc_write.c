/* A 32-bit program without the C library: write(1, "i386\n", 5) through the
 * 32-bit entry, then exit(0). */
static const char text[] = "i386\n";

void _start(void)
{
    long ret;
    __asm__ volatile("int $0x80" : "=a"(ret) : "a"(4), "b"(1), "c"(text), "d"(5) : "memory");
    __asm__ volatile("int $0x80" : : "a"(1), "b"(0));
    for (;;)
        ;
}
