#pragma once

#include <string>

namespace velmar::serve {

// The address the service listens on, as given by --listen.
struct ListenAddress {
    std::string host;  // a name or a numeric address, without brackets
    int port = 0;      // 0: any free port

    // True when only this machine can reach it (127.0.0.0/8, ::1, localhost).
    bool isLoopback() const;
    // "127.0.0.1:8080", "[::1]:8080".
    std::string text() const;
};

// Reads "HOST:PORT", "[IPv6]:PORT" or "PORT" (on 127.0.0.1); throws
// host::UsageError naming the option when the text is none of these.
ListenAddress parseListenAddress(const std::string& text);

}  // namespace velmar::serve
