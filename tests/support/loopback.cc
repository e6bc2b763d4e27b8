/*
 * Opens an IPv4 socket on the loopback address at a port the kernel picks, and tells by a poll
 * that does not wait whether anything has arrived.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

LoopbackSocket::LoopbackSocket(int type)
{
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one; getsockname then reads back its choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd_, 4) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot set up a loopback socket");
    port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket()
{
    close(fd_);
}

bool LoopbackSocket::reached() const
{
    pollfd p = {fd_, POLLIN, 0};
    // A pending connection makes a listening socket readable, so no accept is needed.
    return poll(&p, 1, 0) == 1;
}

} // namespace testing_support
