/*
 * Builds the JSON bodies of error answers. errorAnswer joins the body by hand and passes both
 * texts through jsonString, so a quote or line break in a message cannot end the string early;
 * busyAnswer starts from its result and adds a header. No state is kept between calls.
 */
#include "serve/JsonAnswer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace velmar::serve {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 411: return "Length Required";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        // A status without its own entry still gets a phrase: 502 gives "Server Error", and
        // anything unlisted below 500, even 302, gives "Client Error".
        default: return status >= 500 ? "Server Error" : "Client Error";
    }
}

std::string jsonString(std::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The length is passed, so the view needs no terminating zero.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

HttpAnswer errorAnswer(int status, std::string_view message) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = "{\"status\":" + std::to_string(status) + ",\"error\":" + jsonString(reasonPhrase(status)) +
                  ",\"message\":" + jsonString(message) + "}";
    return answer;
}

}  // namespace velmar::serve

namespace velmar::serve {

HttpAnswer busyAnswer(std::string_view message) {
    HttpAnswer answer = errorAnswer(503, message);
    // Retry-After counts in seconds.
    answer.headers.emplace_back("Retry-After", "1");
    return answer;
}

}  // namespace velmar::serve
