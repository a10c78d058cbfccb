/*
 * Parses the text of --listen into a host and a port and prints the pair back. Brackets round an
 * IPv6 host are stripped on parsing and restored by text(), so the stored host is bare.
 */
#include "serve/ListenAddress.h"

#include "host/HostErrors.h"

namespace velmar::serve {

namespace {

int parsePort(const std::string& text, const std::string& whole) {
    // These tests leave std::stoi one to five digits, which it can always convert: 99999 passes
    // here and fails the range test below, while 100000 is refused for its length.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) {
        throw host::UsageError("--listen needs HOST:PORT with a port from 0 to 65535, not \"" + whole + "\"");
    }
    int port = std::stoi(text);
    if (port > 65535) throw host::UsageError("--listen needs a port from 0 to 65535, not \"" + whole + "\"");
    return port;
}

}  // namespace

bool ListenAddress::isLoopback() const {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string ListenAddress::text() const {
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

ListenAddress parseListenAddress(const std::string& text) {
    ListenAddress address;
    if (text.find(':') == std::string::npos) {
        address.host = "127.0.0.1";
        address.port = parsePort(text, text);
        return address;
    }
    std::size_t colon = std::string::npos;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8080", close is 4 and colon 5, so the host is the three characters from index
        // 1.
        std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw host::UsageError("--listen needs [IPv6]:PORT, not \"" + text + "\"");
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        address.host = text.substr(0, colon);
        // Without brackets, "::1:8080" could be an address and port or one whole address, so it is
        // refused.
        if (address.host.find(':') != std::string::npos) {
            throw host::UsageError("--listen needs an IPv6 address in brackets ([::1]:8080), not \"" + text + "\"");
        }
    }
    // Catches both ":8080" and "[]:8080".
    if (address.host.empty()) throw host::UsageError("--listen needs a host before the port, not \"" + text + "\"");
    address.port = parsePort(text.substr(colon + 1), text);
    return address;
}

}  // namespace velmar::serve
