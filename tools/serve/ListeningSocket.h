#pragma once

#include "serve/ListenAddress.h"
#include "serve/SocketHandle.h"

#include <string>

namespace velmar::serve {

// The operating system's side of the service's sockets, kept here so that
// the rest of the service names no socket call: the listening socket opened
// as the service needs it, and the few things done to a connection's socket
// from outside the HTTP library.
//
// The listening socket takes the address alone: SO_REUSEADDR (so that a
// restart does not wait for old connections in TIME_WAIT) but never
// SO_REUSEPORT, so that a second service on a port in use fails instead of
// sharing the port's connections; an IPv6 address listens on IPv6 only; the
// backlog is as long as the system allows (up to `backlog`).
class ListeningSocket {
public:
    // Opens, binds and listens; throws host::InputOutputError "cannot listen
    // on HOST:PORT: <reason>" ("address in use", "not an address of this
    // machine", ...).
    ListeningSocket(const ListenAddress& address, int backlog);
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();

    SocketHandle descriptor() const { return socketDescriptor; }
    // The port bound (the one the system chose, for port 0).
    int port() const { return boundPort; }
    // Closes the socket now: connections not yet accepted are refused.
    void close();

private:
    SocketHandle socketDescriptor = noSocket;
    int boundPort = 0;
};

// Ends both directions of a connection's socket without closing its
// descriptor: the HTTP library, which owns the descriptor, sees the end of
// the connection at its next read and closes it in its own time.
void shutDownConnection(SocketHandle descriptor);

// The numeric text of a peer's address ("127.0.0.1", "::1"); empty when
// there is none.
std::string addressText(const void* socketAddress);

// Raises the soft limit of open descriptors to the hard limit, so that the
// connection limit, not the descriptor limit, bounds the connections; returns
// the limit in force (-1 where sockets have no such limit: Windows).
long raiseOpenFileLimit();

}  // namespace velmar::serve
