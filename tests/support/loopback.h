// A socket on the loopback, for tests of programs that try to reach the
// network.
#ifndef TEST_SUPPORT_LOOPBACK_H
#define TEST_SUPPORT_LOOPBACK_H

#include <string>

namespace testing_support {

// A socket of `type` (SOCK_STREAM, listening, or SOCK_DGRAM) bound to an
// ephemeral port of 127.0.0.1.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int type);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    std::string port() const { return std::to_string(port_); }
    // Whether a connection or a datagram has come. Asked once the program
    // has ended, so anything it sent is already here.
    bool reached() const;

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

} // namespace testing_support

#endif
