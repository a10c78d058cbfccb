#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::serve {

// What an endpoint answers: the status, the media type and the body.
struct HttpAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::uint64_t records = 0;  // requests the plug-in grouped for it
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the type and the service's own
};

// An error answer: `{"status":413,"error":"Payload Too Large","message":"..."}`,
// the message saying what was wrong in the terms of the request.
HttpAnswer errorAnswer(int status, std::string_view message);

// A 503 answer that asks the client to try again in a second.
HttpAnswer busyAnswer(std::string_view message);

// The standard reason phrase of an HTTP status ("Payload Too Large").
const char* reasonPhrase(int status);

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

}  // namespace velmar::serve
