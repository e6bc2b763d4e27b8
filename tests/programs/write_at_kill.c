// Six threads write lines to standard error as fast as they can while the
// main thread makes the call that kills the program, umask: a line written
// after the kill report shows that the report came before the program was
// gone.
//
//   write_at_kill
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { writers = 6 };

static atomic_int started;

// Lines in blocks of several pages, so that a writer is often in the
// middle of one, waiting for room on a full pipe, when the kill comes.
static char block[5 * 4096];

static void *write_lines(void *unused)
{
    (void)unused;
    atomic_fetch_add(&started, 1);
    for (;;) {
        if (write(2, block, sizeof block) < 0)
            return NULL;
    }
}

int main(void)
{
    static const char line[] = "a line of the program\n";
    for (size_t i = 0; i + sizeof line - 1 <= sizeof block; i += sizeof line - 1)
        memcpy(block + i, line, sizeof line - 1);
    for (size_t i = sizeof block - sizeof block % (sizeof line - 1); i < sizeof block; ++i)
        block[i] = '\n';
    pthread_t threads[writers];
    for (int i = 0; i < writers; ++i)
        if (pthread_create(&threads[i], NULL, write_lines, NULL) != 0)
            return 1;
    while (atomic_load(&started) < writers) {
    }
    umask(022);
    return 0;
}
