// Differential fuzzing of the core's fast paths: the same bytes drive a fast
// structure or path and a plain twin of it (a standard container, a reading
// with strtol and the standard calendar, a JSON string written byte by byte),
// and the first disagreement aborts. The first byte chooses the path, the
// rest is its input. A fast path that never ends (a probe with no free slot)
// shows as a timeout of the run.
#include "methods/critical_care/ActivityCodeIndex.h"
#include "methods/critical_care/CriticalCareDates.h"
#include "model/Episode.h"
#include "model/FlatStringMap.h"
#include "model/ItemNames.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/ResponseWriter.h"
#include "refdata/ReferenceData.h"
#include "refdata/TriggerTable.h"
#include "refdata/ValidationList.h"
#include "support/PlainTwins.h"
#include "validation/SpellValidator.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar {
namespace {

void disagree(const char* path, std::string_view detail) {
    std::fprintf(stderr, "fast path and plain twin disagree: %s (%zu bytes: ", path, detail.size());
    for (const char c : detail) std::fprintf(stderr, "%02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, ")\n");
    std::abort();
}

// A short text whose bytes come mostly from a few values, so that texts meet
// often (repeats, near misses), with any byte possible.
std::string shortText(FuzzedDataProvider& data, std::size_t maximumLength) {
    const std::size_t length = data.ConsumeIntegralInRange<std::size_t>(0, maximumLength);
    std::string text;
    for (std::size_t index = 0; index < length && data.remaining_bytes() > 0; ++index) {
        const auto byte = data.ConsumeIntegral<std::uint8_t>();
        text += byte < 0xC0 ? "0129AZ\0\x80"[byte % 8] : static_cast<char>(byte);
    }
    return text;
}

// Insertions, overwrites, erasures, lookups and shrinking, after each of
// which the map answers as std::unordered_map does.
void flatStringMap(FuzzedDataProvider& data) {
    FlatStringMap<std::int32_t> flat;
    std::unordered_map<std::string, std::int32_t> plain;
    while (data.remaining_bytes() > 0) {
        const auto operation = data.ConsumeIntegralInRange<int>(0, 9);
        const std::string key = shortText(data, 12);
        if (operation <= 4) {
            const auto value = data.ConsumeIntegral<std::int32_t>();
            flat[key] = value;
            plain[key] = value;
        } else if (operation <= 6) {
            if (flat.erase(key) != plain.erase(key)) disagree("FlatStringMap erase", key);
        } else if (operation == 7) {
            flat.shrinkToFit();
        } else {
            const std::int32_t* found = flat.find(key);
            const auto expected = plain.find(key);
            if ((found != nullptr) != (expected != plain.end()) || (found != nullptr && *found != expected->second))
                disagree("FlatStringMap find", key);
        }
        if (flat.size() != plain.size()) disagree("FlatStringMap size", key);
    }
    for (const auto& [key, value] : plain) {
        const std::int32_t* found = flat.find(key);
        if (found == nullptr || *found != value) disagree("FlatStringMap held key", key);
    }
}

// A list filled from the bytes and then asked about more of them, as
// std::set answers.
void validationList(FuzzedDataProvider& data) {
    ValidationList list;
    std::set<std::string> plain;
    const auto count = data.ConsumeIntegralInRange<std::size_t>(0, 20);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string value = shortText(data, 10);
        if (list.insert(value) != plain.insert(value).second) disagree("ValidationList insert", value);
    }
    list.shrinkToFit();
    if (list.size() != plain.size()) disagree("ValidationList size", "");
    for (const std::string& value : plain) {
        if (!list.contains(value)) disagree("ValidationList held value", value);
    }
    while (data.remaining_bytes() > 0) {
        const std::string probe = shortText(data, 10);
        if (list.contains(probe) != (plain.count(probe) == 1)) disagree("ValidationList contains", probe);
    }
}

// Date texts, mostly of eight bytes, read as the plain reading reads them.
void dates(FuzzedDataProvider& data) {
    while (data.remaining_bytes() > 0) {
        const std::size_t length = data.ConsumeBool() ? 8 : data.ConsumeIntegralInRange<std::size_t>(0, 10);
        const std::string start = data.ConsumeBytesAsString(length);
        const std::string end = data.ConsumeBool() ? std::string("20230401") : data.ConsumeBytesAsString(8);
        if (IsValidDate(start) != twin::isValidDate(start)) disagree("IsValidDate", start);
        if (DaysBetween(start, end) != twin::daysBetween(start, end)) disagree("DaysBetween", start + end);
    }
}

// Episodes holding errors of the given texts, written into a buffer of a
// size the bytes choose, against the same response written by the plain
// writer and cut as the stream cuts it. A value may repeat its bytes, so that
// short inputs reach values past the longest one written straight into the
// buffer.
void responseWriter(FuzzedDataProvider& data) {
    Spell spell;
    std::string full = R"({"Success":false,"Episodes":[)";
    const auto episodes = data.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t index = 0; index < episodes; ++index) {
        const auto text = [&data] {
            std::string value = data.ConsumeRandomLengthString(64);
            const auto repeats = data.ConsumeIntegralInRange<std::size_t>(1, data.ConsumeBool() ? 1 : 200);
            std::string repeated;
            for (std::size_t copy = 0; copy < repeats; ++copy) repeated += value;
            return repeated;
        };
        Episode& episode = spell.episodes.emplace_back();
        const std::string id = text();
        const std::string field = text();
        const std::string value = text();
        episode.setItem(item::Id) = id;
        episode.addError(GroupingError(field, value, messageBlank, sectionEpisode));
        full += (index == 0 ? "{" : ",{") + std::string(R"("Id":)") + twin::jsonString(id) +
                R"(,"Success":false,"Errors":[{"Field":)" + twin::jsonString(field) +
                R"(,"Message":"is blank","Value":)" + twin::jsonString(value) + R"(,"Index":""}]})";
    }
    full += "]}";

    // Callers give at least 256 bytes; beyond the response and 8 more nothing changes.
    const std::size_t capacity = data.ConsumeIntegralInRange<std::size_t>(256, std::max<std::size_t>(256, full.size() + 8));
    std::vector<char> buffer(capacity + 8, 'x');
    FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(capacity));
    ResponseWriter(stream).write(spell, nullptr, ExtraItemNames(), ExtraItemNames());
    const bool fitted = capacity > full.size();
    const std::size_t kept = fitted ? full.size() : capacity - 1;
    if (stream.produced() != (fitted ? full.size() + 1 : full.size())) disagree("ResponseWriter count", full);
    if (std::string_view(buffer.data(), kept) != std::string_view(full).substr(0, kept) || buffer[kept] != '\0')
        disagree("ResponseWriter text", full);
    if (std::string_view(buffer.data() + capacity, 8) != "xxxxxxxx") disagree("ResponseWriter bounds", full);
}

// A spell's episode identifiers, checked for repeats as a plain set sees them.
void spellIdentifiers(FuzzedDataProvider& data) {
    static const StringMap<ValidationList> noLists;
    static const SpellValidator validator(noLists);
    Spell spell;
    std::set<std::string> seen;
    bool repeated = false;
    const auto count = data.ConsumeIntegralInRange<std::size_t>(1, 87);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string id = shortText(data, 3);
        repeated = !seen.insert(id).second || repeated;
        Episode& episode = spell.episodes.emplace_back();
        episode.setItem(item::Id) = id;
        episode.setItem(item::Age) = "40";
    }
    std::size_t errors = 0;
    const bool passed = validator.validateSpell(spell);
    for (const GroupingError& error : spell.errors) errors += error.messageCode == messageNotUniqueInSpell ? 1 : 0;
    if (passed == repeated || errors != (repeated ? 1u : 0u)) disagree("SpellValidator identifiers", "");
}

// An activity hierarchy and trigger table from the bytes, read ahead by the
// index: every code answered as the tables answer it, and the tables as
// plain maps of the same rows.
void activityCodes(FuzzedDataProvider& data) {
    CodeList hierarchy;
    std::map<std::string, std::int32_t> plainHierarchy;
    TriggerTable activity;
    std::set<std::string> plainActivity;
    static const Rule rule;
    const auto rows = data.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::string code = shortText(data, 3);
        if (data.ConsumeBool()) {
            const auto value = data.ConsumeIntegralInRange<std::int32_t>(-2, 20);
            hierarchy.values[code] = value;
            plainHierarchy[code] = value;
        } else {
            activity.append(code, &rule, "XB01Z", "", &rule);
            plainActivity.insert(code);
        }
    }
    activity.finish();
    const ActivityCodeIndex index(hierarchy, activity);
    const auto check = [&](const std::string& code) {
        const std::int32_t* held = hierarchy.find(code);
        const std::int32_t* found = index.find(code);
        const auto plain = plainHierarchy.find(code);
        if ((held != nullptr) != (plain != plainHierarchy.end()) || (held != nullptr && *held != plain->second))
            disagree("activity hierarchy", code);
        if ((found != nullptr) != (held != nullptr) || (found != nullptr && *found != *held))
            disagree("ActivityCodeIndex find", code);
        if (index.groups(code) != activity.find(code) || (activity.find(code) != nullptr) != (plainActivity.count(code) == 1))
            disagree("ActivityCodeIndex groups", code);
    };
    for (int number = 0; number < 100; ++number) check({static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)});
    while (data.remaining_bytes() > 0) check(shortText(data, 3));
}

// Names, often a known name with bytes changed, found among the known names
// as a plain map of them finds them.
void knownNames(FuzzedDataProvider& data) {
    static const std::unordered_map<std::string, ItemId> plain = [] {
        std::unordered_map<std::string, ItemId> names;
        for (std::size_t id = 0; id < knownItemCount; ++id) {
            const ItemName name = knownItem(static_cast<ItemId>(id));
            names.emplace(std::string(name.text), name.id);
        }
        return names;
    }();
    while (data.remaining_bytes() > 0) {
        std::string name;
        if (data.ConsumeBool()) {
            name = std::string(knownItem(static_cast<ItemId>(data.ConsumeIntegralInRange<std::size_t>(0, knownItemCount - 1))).text);
            const auto changes = data.ConsumeIntegralInRange<int>(0, 2);
            for (int change = 0; change < changes && !name.empty(); ++change) {
                const auto position = data.ConsumeIntegralInRange<std::size_t>(0, name.size());
                const auto byte = static_cast<char>(data.ConsumeIntegral<std::uint8_t>());
                if (position == name.size()) name += byte;
                else if (data.ConsumeBool()) name[position] = byte;
                else name.erase(position, 1);
            }
        } else {
            name = data.ConsumeRandomLengthString(24);
        }
        const std::optional<ItemName> found = knownItem(name);
        const auto expected = plain.find(name);
        if (found.has_value() != (expected != plain.end()) || (found && found->id != expected->second))
            disagree("knownItem", name);
    }
}

}  // namespace
}  // namespace velmar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    switch (data.ConsumeIntegralInRange<int>(0, 6)) {
        case 0: velmar::flatStringMap(data); break;
        case 1: velmar::validationList(data); break;
        case 2: velmar::dates(data); break;
        case 3: velmar::responseWriter(data); break;
        case 4: velmar::spellIdentifiers(data); break;
        case 5: velmar::activityCodes(data); break;
        default: velmar::knownNames(data); break;
    }
    return 0;
}
