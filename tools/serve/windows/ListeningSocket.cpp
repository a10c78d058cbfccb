// The service's sockets on Windows (Winsock), with the promises of
// ListeningSocket.h. Where Windows differs: a port is held against a second
// service with SO_EXCLUSIVEADDRUSE (Windows' SO_REUSEADDR would let a second
// socket take over a port in use), the socket is kept from child processes
// by clearing its handle's inheritance, and sockets have no descriptor limit.
#include "serve/ListeningSocket.h"

#include "host/HostErrors.h"

// Winsock's headers must come before <windows.h>.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <memory>
#include <mutex>

namespace velmar::serve {

namespace {

// Winsock is started once for the process and left running: the HTTP
// library uses it until the process ends.
void startWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        if (int status = WSAStartup(MAKEWORD(2, 2), &data); status != 0) {
            throw host::InputOutputError("cannot start Windows sockets (error " + std::to_string(status) + ")");
        }
    });
}

std::string systemMessage(int error) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "Windows sockets error " + std::to_string(error) : message;
}

std::string failureReason(int error) {
    switch (error) {
        case WSAEADDRINUSE:
            return "address in use";
        case WSAEADDRNOTAVAIL:
            return "not an address of this machine";
        case WSAEACCES:
            return "permission denied (the port is reserved or held exclusively)";
        default:
            return systemMessage(error);
    }
}

}  // namespace

ListeningSocket::ListeningSocket(const ListenAddress& address, int backlog) {
    auto fail = [&](const std::string& reason) {
        return host::InputOutputError("cannot listen on " + address.text() + ": " + reason);
    };
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); status != 0) {
        throw fail(failureReason(status));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    int lastError = WSAEADDRNOTAVAIL;
    // The first address of the name that can be bound ("localhost" may give
    // ::1 and 127.0.0.1).
    for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        SOCKET handle = socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
        if (handle == INVALID_SOCKET) {
            lastError = WSAGetLastError();
            continue;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
        BOOL on = TRUE;
        setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        if (candidate->ai_family == AF_INET6) {
            DWORD only = 1;
            setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
        }
        if (::bind(handle, candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) != 0 ||
            listen(handle, backlog) != 0) {
            lastError = WSAGetLastError();
            closesocket(handle);
            continue;
        }
        sockaddr_storage bound{};
        int length = sizeof bound;
        getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
        boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        // The HTTP library accepts from several threads and expects the
        // socket not to block.
        u_long nonBlocking = 1;
        ioctlsocket(handle, FIONBIO, &nonBlocking);
        socketDescriptor = static_cast<SocketHandle>(handle);
        return;
    }
    throw fail(failureReason(lastError));
}

ListeningSocket::~ListeningSocket() { close(); }

void ListeningSocket::close() {
    if (socketDescriptor != noSocket) closesocket(static_cast<SOCKET>(socketDescriptor));
    socketDescriptor = noSocket;
}

void shutDownConnection(SocketHandle descriptor) { shutdown(static_cast<SOCKET>(descriptor), SD_BOTH); }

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

long raiseOpenFileLimit() { return -1; }

}  // namespace velmar::serve
