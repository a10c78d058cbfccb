#pragma once

// The core as a host that links it into its own process uses it, for the work
// the plug-in's C interface does not do: reading the reference files as the
// plug-in reads them while watching every row (`velmar refdata check` and
// `diff`, the damage checks), enciphering and deciphering them, preparing each
// grouping method on its own to hear what it misses, and grouping with a
// tracer attached (`velmar explain`). Users' grouping goes through the
// plug-in; this face diagnoses and explains. A host includes this header and
// <velmar/plugin.h>, nothing else of the core (scripts/check-includes checks
// it): what a diagnosis reads of the tables and what a tracer is shown come
// with it.

#include "model/Episode.h"
#include "model/ErrorHrg.h"
#include "model/FieldKindRegistry.h"
#include "model/GroupingError.h"
#include "model/GroupingTracer.h"
#include "model/Text.h"
#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"
#include "refdata/RequirementLookup.h"
// The base allocator of the core's JSON reading, through operator new: a
// host's own JSON readers use it too, so that memory running out is
// std::bad_alloc there as well.
#include "plugin/JsonAllocator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace velmar {

class Processor;

// The names of the six reference files, in the order preparation loads them
// (each table before the tables that refer to it).
using ReferenceFileNames = std::array<const char*, std::tuple_size_v<decltype(ReferenceData::referenceFiles)>>;
const ReferenceFileNames& referenceFileNames();

// Enciphered reference files are whole blocks of this many bytes.
inline constexpr std::size_t referenceCipherBlockSize = 8;

// Loads reference file `index` (of referenceFileNames) from `dataDirectory`
// (which ends with a separator) into `data`, deciphered with `key`, as
// preparation does, with the observer `data` has watching. False when the
// file cannot be read; a broken cross-reference throws ReferenceDataError, the
// rows before it kept. The key is configuredReferenceKey(), read once by the
// caller for all six files.
bool loadReferenceFile(ReferenceData& data, std::size_t index, const std::string& dataDirectory, std::string_view key);

// The names of the grouping methods, in the order the schema lists them.
std::span<const std::string_view> groupingMethodNames();

// Prepares the method named `method` afresh on `data`, as preparation does,
// reporting what it looks for and does not find to `observer`. False when it
// does not prepare, or no method has that name.
bool prepareMethod(std::string_view method, ReferenceData& data, RequirementObserver* observer);

// The core's own processor, prepared in this process, grouping with a tracer
// attached. Its responses are the texts CS_Process writes for the same
// requests with the same data. As for the plug-in, `process` and `schema` may
// run on several threads at once once `prepare` has returned.
class TracingProcessor {
public:
    TracingProcessor();
    ~TracingProcessor();
    TracingProcessor(const TracingProcessor&) = delete;
    TracingProcessor& operator=(const TracingProcessor&) = delete;

    // As CS_Prepare; `lastPrepareError` says why it failed.
    bool prepare(const std::string& dataDirectory);
    const std::string& lastPrepareError() const;
    // The tables of the last preparation, to name what a trace reports.
    const ReferenceData& reference() const;

    // As CS_Process, reporting the grouping to `tracer`.
    std::uint32_t process(const char* request, char* responseBuffer, std::uint32_t responseSize,
                          GroupingTracer& tracer) const;
    // As CS_GetSchema.
    std::uint32_t schema(char* schemaBuffer, std::uint32_t schemaSize) const;

private:
    std::unique_ptr<Processor> processor;
};

}  // namespace velmar
