/* Writes through Linux AIO (io_setup, io_submit with IOCB_CMD_PWRITE, then
 * io_getevents) what a blacklist of write calls may forbid:
 *   aio_write FILE TEXT     TEXT and a newline at the start of FILE
 *                           (created if need be)
 *   aio_write - TEXT        the same on standard error
 * and prints "setup: ENAME" when no context can be had, else "write: N"
 * (the command's result: bytes written, or minus an error number). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: aio_write FILE|- TEXT\n");
        return 2;
    }
    int const fd = strcmp(argv[1], "-") == 0 ? 2 : open(argv[1], O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    char line[256];
    snprintf(line, sizeof line, "%s\n", argv[2]);
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, 1, &context) != 0) {
        printf("setup: %s\n", errno == EPERM ? "EPERM" : strerror(errno));
        return 0;
    }
    struct iocb command;
    memset(&command, 0, sizeof command);
    command.aio_lio_opcode = IOCB_CMD_PWRITE;
    command.aio_fildes = (unsigned)fd;
    command.aio_buf = (unsigned long)line;
    command.aio_nbytes = strlen(line);
    struct iocb *commands[1] = {&command};
    if (syscall(SYS_io_submit, context, 1, commands) != 1) {
        printf("submit: %s\n", errno == EPERM ? "EPERM" : strerror(errno));
        return 0;
    }
    struct io_event event;
    if (syscall(SYS_io_getevents, context, 1, 1, &event, NULL) != 1) {
        printf("getevents: %s\n", strerror(errno));
        return 0;
    }
    printf("write: %lld\n", (long long)event.res);
    return 0;
}
