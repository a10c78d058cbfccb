/*
 * Turns a listen address into a bound, listening, non-blocking socket. The constructor keeps the
 * first resolved address that works, or throws; close() or the destructor gives the descriptor up.
 * The free functions deal with connections, address text and the open file limit.
 */
#include "serve/ListeningSocket.h"

#include "host/HostErrors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmar::serve {

namespace {

std::string failureReason(int error) {
    switch (error) {
        case EADDRINUSE: return "address in use";
        case EADDRNOTAVAIL: return "not an address of this machine";
        case EACCES: return "permission denied (ports below 1024 need privileges)";
        default: return std::strerror(error);
    }
}

}  // namespace

ListeningSocket::ListeningSocket(const ListenAddress& address, int backlog) {
    auto fail = [&](const std::string& reason) {
        return host::InputOutputError("cannot listen on " + address.text() + ": " + reason);
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    // getaddrinfo returns codes of its own, not errno values, so failureReason cannot word them.
    if (int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); status != 0) {
        throw fail(gai_strerror(status));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    int lastError = EADDRNOTAVAIL;
    // The first address of the name that can be bound ("localhost" may give
    // ::1 and 127.0.0.1).
    for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        int descriptor = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (descriptor < 0) {
            lastError = errno;
            continue;
        }
        int on = 1;
        // Lets a restarted service bind its port while old connections linger in TIME_WAIT.
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (candidate->ai_family == AF_INET6) setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(descriptor, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(descriptor, backlog) != 0) {
            // Saved first, since close may overwrite errno.
            lastError = errno;
            ::close(descriptor);
            continue;
        }
        // For port 0 the system picks the port, so it is read back from the socket.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length);
        boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        // The HTTP library accepts from several threads and expects the
        // socket not to block.
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        // Stored last: the destructor does not run when a constructor throws, so the loop closes
        // failed descriptors itself.
        socketDescriptor = descriptor;
        return;
    }
    throw fail(failureReason(lastError));
}

ListeningSocket::~ListeningSocket() { close(); }

void ListeningSocket::close() {
    if (socketDescriptor >= 0) ::close(socketDescriptor);
    // A second call, such as the destructor's, then cannot close a number the system has since
    // reused.
    socketDescriptor = -1;
}

void shutDownConnection(SocketHandle descriptor) { shutdown(descriptor, SHUT_RDWR); }

// Gives the address without port or brackets ("::1"); null or another family gives an empty text.
std::string addressText(const void* socketAddress) {
    if (socketAddress == nullptr) return {};
    const auto* address = static_cast<const sockaddr*>(socketAddress);
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

long raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again because the change may be refused: with 1024 of 4096 the result is 4096, or
        // still 1024.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace velmar::serve
