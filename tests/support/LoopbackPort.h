// Loopback ports for test servers: a socket bound to 127.0.0.1 on a port the
// kernel picks, and a port nothing listens on (bound, then released) for
// tests of a server that does not answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrovane::testing {

// Binds `fd` to 127.0.0.1 on a free port; returns that port.
inline int BindToLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int port = BindToLoopback(fd);
    close(fd);
    return port;
}

}  // namespace ferrovane::testing
