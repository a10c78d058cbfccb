#pragma once

#include "model/Episode.h"
#include "model/GroupingTracer.h"

#include <string_view>

namespace velmar {

// One named step of a method on a record, reported to the record's tracer
// when it starts and when the scope ends. Without a tracer it does nothing.
class TraceStep {
public:
    TraceStep(const Episode& record, std::string_view name) : record(record), tracer(record.tracer) {
        if (tracer != nullptr) [[unlikely]]
            tracer->stepStarted(record, name);
    }
    ~TraceStep() {
        if (tracer != nullptr) [[unlikely]]
            tracer->stepFinished(record);
    }
    TraceStep(const TraceStep&) = delete;
    TraceStep& operator=(const TraceStep&) = delete;

private:
    const Episode& record;
    GroupingTracer* tracer;
};

// A TraceStep in the traced instantiation of a function templated on
// `traced`, nothing at all in the plain one.
template <bool traced>
struct TraceStepIf {
    TraceStepIf(const Episode&, std::string_view) {}
};
template <>
struct TraceStepIf<true> : TraceStep {
    using TraceStep::TraceStep;
};

// Runs `report` with the record's tracer, when it has one: what the report
// needs is only worked out then, so an untraced record pays one test.
template <class Report>
inline void whenTraced(const Episode& record, Report&& report) {
    if (record.tracer != nullptr) [[unlikely]]
        report(*record.tracer);
}

// Reports what a step found, when the record has a tracer.
inline void traceFact(const Episode& record, std::string_view name, std::string_view value) {
    if (record.tracer != nullptr) [[unlikely]]
        record.tracer->fact(record, name, value);
}

}  // namespace velmar
