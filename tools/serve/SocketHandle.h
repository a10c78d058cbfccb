#pragma once

#include <cstdint>

namespace velmar::serve {

// A socket as the operating system names it: a file descriptor on Linux, a
// SOCKET handle (an unsigned integer as wide as a pointer) on Windows. It is
// the HTTP library's MHD_socket on each.
#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle noSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle noSocket = -1;
#endif

}  // namespace velmar::serve
