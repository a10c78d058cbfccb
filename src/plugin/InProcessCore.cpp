/*
 * Gives a host direct access to reference files, single grouping methods and a traceable
 * processor, without the headers of Processor or the methods. The free functions work on tables
 * and objects the caller supplies or that are made for one call. TracingProcessor instead keeps
 * one Processor and forwards to it, so its prepare has to come before process, which otherwise
 * finds no method registered.
 */
#include "plugin/InProcessCore.h"

#include "plugin/GroupingMethods.h"
#include "plugin/Processor.h"
#include "refdata/BlowfishCipher.h"

#include <memory>

namespace velmar {

namespace {

// The public header states the block size itself; the build stops here if the two numbers ever
// part.
static_assert(referenceCipherBlockSize == BlowfishCipher::blockSize);

// The catalogue pointer only lets the compiler deduce Methods and is never read, so null will do.
// The fold ends at the first matching name, because the comma expression yields true even when
// prepare returned false.
template <class... Methods>
bool prepareNamed(MethodCatalogue<Methods...>*, std::string_view method, ReferenceData& data,
                  RequirementObserver* observer) {
    bool prepared = false;
    // A method object of its own, so that nothing another preparation left
    // counts.
    const bool found =
        ((method == Methods::methodName ? (prepared = std::make_unique<Methods>()->prepare(data, observer), true)
                                        : false) ||
         ...);
    return found && prepared;
}

}  // namespace

const ReferenceFileNames& referenceFileNames() {
    static const ReferenceFileNames names = [] {
        ReferenceFileNames list{};
        for (std::size_t index = 0; index < list.size(); ++index) {
            list[index] = ReferenceData::referenceFiles[index].fileName;
        }
        return list;
    }();
    return names;
}

bool loadReferenceFile(ReferenceData& data, std::size_t index, const std::string& dataDirectory, std::string_view key) {
    // An index past the table throws std::out_of_range.
    const ReferenceData::ReferenceFile& file = ReferenceData::referenceFiles.at(index);
    return (data.*file.loader)(dataDirectory + file.fileName, key);
}

std::span<const std::string_view> groupingMethodNames() { return GroupingMethods::names; }

bool prepareMethod(std::string_view method, ReferenceData& data, RequirementObserver* observer) {
    return prepareNamed(static_cast<GroupingMethods*>(nullptr), method, data, observer);
}

TracingProcessor::TracingProcessor() : processor(std::make_unique<Processor>()) {}

// Defined here because unique_ptr can only delete a Processor where its type is complete.
TracingProcessor::~TracingProcessor() = default;

bool TracingProcessor::prepare(const std::string& dataDirectory) { return processor->Prepare(dataDirectory.c_str()); }

const std::string& TracingProcessor::lastPrepareError() const { return processor->lastPrepareError(); }

const ReferenceData& TracingProcessor::reference() const { return processor->reference(); }

std::uint32_t TracingProcessor::process(const char* request, char* responseBuffer, std::uint32_t responseSize,
                                        GroupingTracer& tracer) const {
    return processor->ProcessTraced(request, responseBuffer, responseSize, tracer);
}

std::uint32_t TracingProcessor::schema(char* schemaBuffer, std::uint32_t schemaSize) const {
    return processor->GetSchema(schemaBuffer, schemaSize);
}

}  // namespace velmar
