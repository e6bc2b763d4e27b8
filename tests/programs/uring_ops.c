/* Does through io_uring what a blacklist may forbid as system calls, and
 * prints what came of it:
 *   uring_ops unlinkat FILE   removes FILE (IORING_OP_UNLINKAT)
 *   uring_ops connect PORT    a TCP socket (IORING_OP_SOCKET) connected to
 *                             127.0.0.1:PORT (IORING_OP_CONNECT), which gets
 *                             one byte (IORING_OP_SEND)
 * "setup: ENAME" when the ring cannot be had; "OP: RESULT" for each
 * operation (a negative result is an error number); then "done". */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The pointers lead into memory shared with the kernel: the program advances sq_tail and cq_head,
   the kernel advances cq_tail. Nothing unmaps it or closes fd before the process ends. */
struct ring {
    int fd;
    unsigned *sq_tail, *sq_mask, *sq_array;
    unsigned *cq_head, *cq_tail, *cq_mask;
    struct io_uring_sqe *sqes;
    struct io_uring_cqe *cqes;
};

/* Returns -1 with errno left by the call that failed, which main then prints by name. */
static int setup(struct ring *r)
{
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    r->fd = (int)syscall(__NR_io_uring_setup, 4, &p);
    if (r->fd < 0)
        return -1;
    /* The index array ends the submission ring, so its offset plus its length is the size to map:
       4 entries add 16 bytes. The completion ring is measured the same way, up to the end of cqes. */
    size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe);
    char *sq = mmap(NULL, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r->fd,
                    IORING_OFF_SQ_RING);
    char *cq = mmap(NULL, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r->fd,
                    IORING_OFF_CQ_RING);
    r->sqes = mmap(NULL, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_POPULATE, r->fd, IORING_OFF_SQES);
    if (sq == MAP_FAILED || cq == MAP_FAILED || r->sqes == MAP_FAILED)
        return -1;
    /* The kernel gives these offsets in bytes, hence the char pointers as bases. */
    r->sq_tail = (unsigned *)(sq + p.sq_off.tail);
    r->sq_mask = (unsigned *)(sq + p.sq_off.ring_mask);
    r->sq_array = (unsigned *)(sq + p.sq_off.array);
    r->cq_head = (unsigned *)(cq + p.cq_off.head);
    r->cq_tail = (unsigned *)(cq + p.cq_off.tail);
    r->cq_mask = (unsigned *)(cq + p.cq_off.ring_mask);
    r->cqes = (struct io_uring_cqe *)(cq + p.cq_off.cqes);
    return 0;
}

/* Submits one operation, waits for it and returns its result. */
static int run(struct ring *r, const struct io_uring_sqe *op)
{
    /* The tail counts on without wrapping and the mask picks the slot: with 4 entries the mask is
       3, so tail 5 gives slot 1. */
    unsigned tail = *r->sq_tail;
    unsigned index = tail & *r->sq_mask;
    r->sqes[index] = *op;
    r->sq_array[index] = index;
    /* The release store comes last, so that the kernel cannot see the new tail before the entry
       and its index. */
    __atomic_store_n(r->sq_tail, tail + 1, __ATOMIC_RELEASE);
    /* Submits one entry and waits for one completion. A failure becomes a negative error number,
       the same form as a completion's result. */
    if (syscall(__NR_io_uring_enter, r->fd, 1, 1, IORING_ENTER_GETEVENTS, NULL, 0) < 0)
        return -errno;
    unsigned head = *r->cq_head;
    /* Equal head and tail mean an empty queue. The acquire load keeps the entry from being read
       before the tail that announces it. */
    if (head == __atomic_load_n(r->cq_tail, __ATOMIC_ACQUIRE))
        return -EAGAIN;
    int result = r->cqes[head & *r->cq_mask].res;
    /* Moving the head hands the slot back to the kernel, so the result is copied out first. */
    __atomic_store_n(r->cq_head, head + 1, __ATOMIC_RELEASE);
    return result;
}

static void print(const char *what, int result)
{
    printf("%s: %d\n", what, result);
    /* Flushed at once, so that this line is not lost if the process is killed during a later
       operation. */
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: uring_ops unlinkat FILE | connect PORT\n");
        return 2;
    }
    struct ring r;
    if (setup(&r) != 0) {
        printf("setup: %s\n", strerrorname_np(errno));
        return 0;
    }
    struct io_uring_sqe op;
    memset(&op, 0, sizeof op);
    if (strcmp(argv[1], "unlinkat") == 0) {
        op.opcode = IORING_OP_UNLINKAT;
        op.fd = AT_FDCWD;
        op.addr = (uint64_t)(uintptr_t)argv[2];
        print("unlinkat", run(&r, &op));
    } else if (strcmp(argv[1], "connect") == 0) {
        op.opcode = IORING_OP_SOCKET;
        op.fd = AF_INET;
        /* This opcode takes the address family in fd and the socket type in off; len, the
           protocol, stays 0. */
        op.off = SOCK_STREAM;
        int fd = run(&r, &op);
        print("socket", fd);
        if (fd >= 0) {
            struct sockaddr_in address;
            memset(&address, 0, sizeof address);
            address.sin_family = AF_INET;
            address.sin_port = htons((unsigned short)atoi(argv[2]));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            /* Cleared between operations, as each opcode reads the same fields differently: off
               held the socket type and now takes the address length. */
            memset(&op, 0, sizeof op);
            op.opcode = IORING_OP_CONNECT;
            op.fd = fd;
            op.addr = (uint64_t)(uintptr_t)&address;
            op.off = sizeof address;
            print("connect", run(&r, &op));
            static const char byte = 'x';
            memset(&op, 0, sizeof op);
            op.opcode = IORING_OP_SEND;
            op.fd = fd;
            op.addr = (uint64_t)(uintptr_t)&byte;
            op.len = 1;
            print("send", run(&r, &op));
        }
    } else {
        fprintf(stderr, "uring_ops: unknown operation %s\n", argv[1]);
        return 2;
    }
    printf("done\n");
    return 0;
}
