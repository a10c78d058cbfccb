#pragma once

#include "plugin/GroupingMethods.h"
#include "plugin/IProcessor.h"
#include "plugin/ModeRegistry.h"
#include "refdata/ReferenceData.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// The plug-in object: owns the reference data, the registry of grouping
// methods and one object of each method of GroupingMethods. `Prepare` fills the registry;
// `Process` and `GetSchema` only read it and the prepared methods, so several
// threads may call them at the same time, as long as no `Prepare` overlaps.
// No exception leaves any of the three operations.
class Processor final : public IProcessor {
public:
    // Responses need a buffer of at least this many bytes.
    static constexpr std::uint32_t minimumResponseSize = 256;

    Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    ~Processor() override;

    std::uint32_t Process(std::int32_t reserved, const char* request, char* responseBuffer,
                          std::uint32_t responseSize) override;
    // A null buffer or a size of 0 writes nothing and returns the schema's length.
    std::uint32_t GetSchema(char* schemaBuffer, std::uint32_t schemaSize) override;
    // A load that fails or raises a reference-data error leaves the registry
    // empty, so no method runs on stale references until a later success.
    bool Prepare(const char* dataDirectory) override;

    // Groups one request as `Process` does and reports the grouping to
    // `tracer`, which the spell and every episode carry while they are
    // grouped; the response is the same text. For hosts that explain a
    // grouping in-process; not part of the exported interface.
    std::uint32_t ProcessTraced(const char* request, char* responseBuffer, std::uint32_t responseSize,
                                GroupingTracer& tracer) const;
    // The reference data of the last preparation (for naming what a trace reports).
    const ReferenceData& reference() const { return referenceData; }

    // Why the last `Prepare` returned false, for diagnostics; empty after a success.
    const std::string& lastPrepareError() const { return prepareError; }
    // Lets a diagnostic host watch the loaders during the next `Prepare`.
    void setLoadObserver(LoadObserver* observer) { referenceData.setObserver(observer); }

private:
    bool prepareFrom(const char* dataDirectory);
    template <bool traced>
    std::uint32_t respond(const char* request, char* responseBuffer, std::uint32_t responseSize,
                          GroupingTracer* tracer) const;
    const IModeProcessor* findMode(std::string_view name) const;

    ReferenceData referenceData;
    ModeRegistry modes;
    GroupingMethods::Objects methods;
    std::string prepareError;
};

}  // namespace velmar
