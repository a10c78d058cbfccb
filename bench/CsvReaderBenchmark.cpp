// How fast the host reads CSV extracts: the libcsv reader (strict RFC 4180,
// line numbers kept) and the in-place piece reader of the grouping threads
// (libcsv only from a first irregular record on) against the floor of
// splitting lines at the delimiter with no quoting at all, on the same
// in-memory extract of wide admitted-care rows (85 columns, most empty, some
// quoted).
#include "host/input/csv/CsvPieceReader.h"
#include "host/input/csv/CsvRecordReader.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& extract() {
    static const std::string text = [] {
        std::string row = "SP1001,1,P004400,\"Ward 7, East\",20230401,RXX,67,1,1,19,21,19,1,4,320,320,8,,,,I219,N185,E119";
        row += std::string(17, ',') + ",K634,20230402" + std::string(46, ',') + "\r\n";
        std::string all;
        for (int copy = 0; copy < 100000; ++copy) all += row;
        return all;
    }();
    return text;
}

void libcsvReader(benchmark::State& state) {
    std::size_t fields = 0;
    for (auto _ : state) {
        std::istringstream input(extract());
        velmar::host::CsvRecordReader reader(input, "bench.csv");
        velmar::host::CsvRecordView record;
        while (reader.next(record)) fields += record.fields.size();
    }
    benchmark::DoNotOptimize(fields);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * extract().size()));
    state.SetItemsProcessed(state.iterations() * 100000);
}

void pieceReader(benchmark::State& state) {
    std::size_t fields = 0;
    for (auto _ : state) {
        velmar::host::CsvPieceReader reader(extract(), "bench.csv", ',', 1);
        reader.read([&fields](const std::vector<std::string_view>& record, std::int64_t) { fields += record.size(); });
    }
    benchmark::DoNotOptimize(fields);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * extract().size()));
    state.SetItemsProcessed(state.iterations() * 100000);
}

void lineSplitFloor(benchmark::State& state) {
    std::size_t fields = 0;
    for (auto _ : state) {
        std::istringstream input(extract());
        std::string line;
        std::vector<std::string> cells;
        while (std::getline(input, line)) {
            cells.clear();
            std::size_t start = 0;
            for (std::size_t at = line.find(','); at != std::string::npos; at = line.find(',', start)) {
                cells.emplace_back(line, start, at - start);
                start = at + 1;
            }
            cells.emplace_back(line, start);
            fields += cells.size();
        }
    }
    benchmark::DoNotOptimize(fields);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * extract().size()));
    state.SetItemsProcessed(state.iterations() * 100000);
}

BENCHMARK(libcsvReader)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(pieceReader)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(lineSplitFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
