#include "host/runs/GroupingFigures.h"

#include "host/JsonAllocation.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

namespace {

constexpr std::size_t unparsableShown = 10;
// The plug-in's responses nest five levels at most. A text nested deeper is
// no response: reading stops there, which also bounds the recursive parse's
// use of the stack whatever the text.
constexpr std::size_t deepestResponse = 256;

// The figures of one response, read from its parse events without building a
// document. Each object is searched as a document lookup would search it: only
// the first member of a name counts ("Errors", "Message", "Episodes", "HRG"),
// whatever its value turns out to be.
class ResponseCounter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ResponseCounter> {
public:
    std::int64_t spells = 0;
    std::int64_t episodes = 0;
    std::int64_t errorHrgEpisodes = 0;
    // The field and message of every counted error, in order.
    std::vector<GroupingFigures::ErrorKind> errors;

    bool rootIsObject = false;

    bool Default() {
        takeValue();
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        const Role role = takeValue();
        if (role == Role::message) {
            errorMessage.assign(text, length);
            errorHasMessage = true;
        }
        if (role == Role::field) errorField.assign(text, length);
        if (role == Role::hrg) {
            // Compared as a terminated string: up to its first NUL.
            std::string_view value(text, length);
            value = value.substr(0, value.find('\0'));
            if (isErrorHrg(value)) ++errorHrgEpisodes;
        }
        return true;
    }
    bool StartObject() {
        if (frames.size() >= deepestResponse) return false;
        const Role role = takeValue();
        Frame frame;
        if (role == Role::root) {
            rootIsObject = true;
            frame.kind = Frame::rootObject;
        } else if (role == Role::errorElement) {
            frame.kind = Frame::errorObject;
            errorField.clear();
            errorHasMessage = false;
        } else if (role == Role::episodeElement) {
            frame.kind = Frame::episodeObject;
        }
        frames.push_back(frame);
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& frame = frames.back();
        const std::string_view name(text, length);
        pending = Role::ignored;
        if (frame.kind == Frame::rootObject || frame.kind == Frame::episodeObject) {
            if (name == "Errors" && !frame.firstSeen) {
                frame.firstSeen = true;
                pending = Role::errors;
            } else if (frame.kind == Frame::rootObject && name == "Episodes" && !frame.secondSeen) {
                frame.secondSeen = true;
                pending = Role::episodes;
            } else if (frame.kind == Frame::episodeObject && name == "HRG" && !frame.secondSeen) {
                frame.secondSeen = true;
                pending = Role::hrg;
            }
        } else if (frame.kind == Frame::errorObject && name == "Message" && !frame.firstSeen) {
            frame.firstSeen = true;
            pending = Role::message;
        } else if (frame.kind == Frame::errorObject && name == "Field" && !frame.secondSeen) {
            frame.secondSeen = true;
            pending = Role::field;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (frames.back().kind == Frame::errorObject && errorHasMessage) errors.emplace_back(errorField, errorMessage);
        frames.pop_back();
        return true;
    }
    bool StartArray() {
        if (frames.size() >= deepestResponse) return false;
        const Role role = takeValue();
        Frame frame;
        if (role == Role::errors) frame.kind = Frame::errorArray;
        if (role == Role::episodes) {
            ++spells;
            frame.kind = Frame::episodeArray;
        }
        frames.push_back(frame);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        frames.pop_back();
        return true;
    }

private:
    // What the value about to be read is to the figures.
    enum class Role { root, ignored, errors, episodes, errorElement, message, field, episodeElement, hrg };

    struct Frame {
        enum Kind { other, rootObject, errorObject, episodeObject, errorArray, episodeArray } kind = other;
        bool firstSeen = false;   // "Errors", or "Message" in an error object
        bool secondSeen = false;  // "Episodes" in the root, "HRG" in an episode, "Field" in an error
    };

    // The role of the value that starts now: the member's, or the element's
    // in an array, or the root's.
    Role takeValue() {
        if (frames.empty()) return Role::root;
        const Frame& frame = frames.back();
        if (frame.kind == Frame::errorArray) return Role::errorElement;
        if (frame.kind == Frame::episodeArray) {
            ++episodes;
            return Role::episodeElement;
        }
        if (frame.kind == Frame::other) return Role::ignored;
        // A member of an object the figures read: the role its name gave it.
        const Role role = pending;
        pending = Role::ignored;
        return role;
    }

    std::vector<Frame> frames;
    Role pending = Role::ignored;
    // The error object being read (they do not nest): its "Message" and
    // "Field" when they are strings.
    bool errorHasMessage = false;
    std::string errorMessage;
    std::string errorField;
};

}  // namespace

void GroupingFigures::addResponse(std::string_view response) {
    ++requests;
    ResponseCounter counter;
    // Read in place, from a copy: a reader that decodes strings into its own
    // stack costs about twice as much. The copy's terminating NUL ends the
    // text where its length did (a NUL byte within it ends it for both).
    responseCopy.assign(response);
    rapidjson::InsituStringStream input(responseCopy.data());
    HostJsonReader reader;
    // Figures count only for a response that is one well-formed object.
    if (reader.Parse<rapidjson::kParseInsituFlag>(input, counter).IsError() || !counter.rootIsObject) return;
    spells += counter.spells;
    episodes += counter.episodes;
    errorHrgEpisodes += counter.errorHrgEpisodes;
    for (GroupingFigures::ErrorKind& error : counter.errors) ++errorsByFieldAndMessage[std::move(error)];
}

void GroupingFigures::addResponse(const ResponseCounts& counts) {
    ++requests;
    if (!counts.object) return;
    if (counts.spell) ++spells;
    episodes += counts.episodes;
    errorHrgEpisodes += counts.errorHrgEpisodes;
    for (const auto& [field, message] : counts.errors) {
        ++errorsByFieldAndMessage[ErrorKind(std::string(field), std::string(message))];
    }
}

void GroupingFigures::addUnparsable(const std::string& source, std::int64_t line) {
    ++unparsableLines;
    if (firstUnparsable.size() < unparsableShown) firstUnparsable.push_back({source, line});
}

std::map<std::string, std::int64_t> GroupingFigures::errorsByMessage() const {
    std::map<std::string, std::int64_t> byMessage;
    for (const auto& [kind, count] : errorsByFieldAndMessage) byMessage[kind.second] += count;
    return byMessage;
}

void GroupingFigures::addNotRequest(const std::string& source, std::int64_t line, std::string reason) {
    ++notRequestLines;
    if (firstNotRequests.size() < unparsableShown) firstNotRequests.push_back({source, line, std::move(reason)});
}

void GroupingFigures::addIgnoredValues(const IgnoredValues& values) {
    for (const auto& [item, counts] : values) {
        auto found = ignoredValues.find(item);
        if (found == ignoredValues.end()) found = ignoredValues.emplace(item, IgnoredValueCounts{}).first;
        found->second.numbers += counts.numbers;
        found->second.booleans += counts.booleans;
    }
}

void GroupingFigures::merge(GroupingFigures&& later) {
    requests += later.requests;
    spells += later.spells;
    episodes += later.episodes;
    errorHrgEpisodes += later.errorHrgEpisodes;
    for (auto& [kind, count] : later.errorsByFieldAndMessage) errorsByFieldAndMessage[kind] += count;
    unparsableLines += later.unparsableLines;
    for (Location& location : later.firstUnparsable) {
        if (firstUnparsable.size() >= unparsableShown) break;
        firstUnparsable.push_back(std::move(location));
    }
    notRequestLines += later.notRequestLines;
    for (Location& location : later.firstNotRequests) {
        if (firstNotRequests.size() >= unparsableShown) break;
        firstNotRequests.push_back(std::move(location));
    }
    addIgnoredValues(later.ignoredValues);
    stringifiedValues += later.stringifiedValues;
}

std::string errorKindText(const GroupingFigures::ErrorKind& kind) {
    return kind.first.empty() ? kind.second : kind.first + ": " + kind.second;
}

}  // namespace velmar::host
