/* Writes "int80\n" to standard output through the 32-bit system-call entry
 * (int $0x80, where write is number 4), then ends normally with status 0, or
 * with status 1 when that write did not write the whole line. A 64-bit
 * program: its buffer must lie below 4 GiB, so it is built static and
 * without PIE. */
static const char line[] = "int80\n";

int main(void) {
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(4L), "b"(1L), "c"(line), "d"(sizeof line - 1)
                     : "r8", "r9", "r10", "r11", "memory");
    return result == (long)(sizeof line - 1) ? 0 : 1;
}
