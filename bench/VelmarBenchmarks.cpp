// The benchmarks against the physical floor. Each figure pairs the work of
// the plug-in with the least work that could produce the same result on the
// same input, measured side by side in this run:
//   - cipher: decryptBuffer against OpenSSL's BF-ECB on one 64 MiB buffer;
//   - preparation: CS_Prepare against merely reading every row of the six
//     files through EncryptedCsvReader; and the resident memory that the
//     prepared data adds, against the size of the files' plain text;
//   - grouping, per method: CS_Process against parsing the same request into
//     a JSON document and writing the finished response through the same
//     writer and FixedBufferStream.
// After the runs the program prints one line per figure:
//   FIGURE <tab> name <tab> ratio <tab> comparison and target <tab> met|MISSED
#include "BenchSupport.h"
#include "generator/SyntheticRequests.h"
#include "model/ErrorHrg.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/JsonWriter.h"
#include "refdata/BlowfishCipher.h"
#include "refdata/CsvOptions.h"
#include "refdata/EncryptedCsvReader.h"
#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace velmar;
using namespace velmar::bench;

constexpr std::size_t cipherBufferBytes = std::size_t{64} << 20;
constexpr std::size_t requestsPerMethod = 1000;
constexpr std::uint32_t responseBufferBytes = 1u << 20;

const char* const referenceFiles[] = {"ValidationLists.csv.enc",      "Lists.csv.enc",       "RuleDefs.csv.enc",
                                      "TriggerAndRulesToHrg.csv.enc", "Combination.csv.enc", "Code.csv.enc"};

std::vector<std::uint8_t>& cipherBuffer() {
    static std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> bytes(cipherBufferBytes);
        std::mt19937_64 random(1);
        for (std::size_t index = 0; index < bytes.size(); index += 8) {
            const std::uint64_t value = random();
            std::memcpy(bytes.data() + index, &value, 8);
        }
        return bytes;
    }();
    return buffer;
}

void CipherOurs(benchmark::State& state) {
    std::vector<std::uint8_t>& buffer = cipherBuffer();
    BlowfishCipher cipher;
    const std::string key = referenceFileKey();
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    for (auto _ : state) {
        cipher.decryptBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void CipherOpenSsl(benchmark::State& state) {
    std::vector<std::uint8_t>& buffer = cipherBuffer();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    EVP_CIPHER* blowfish = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    if (blowfish == nullptr) {
        state.SkipWithError("OpenSSL offers no BF-ECB (legacy provider missing)");
        return;
    }
    const std::string key = referenceFileKey();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, blowfish, nullptr, nullptr, nullptr, 0);
    EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size()));
    EVP_CipherInit_ex(context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr, 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    for (auto _ : state) {
        int written = 0;
        EVP_CipherUpdate(context, buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(blowfish);
    OSSL_PROVIDER_unload(legacy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void ReadEveryRow(benchmark::State& state) {
    const std::string key = referenceFileKey();
    std::int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const char* name : referenceFiles) {
            EncryptedCsvReader reader;
            if (!reader.open(dataDirectory() + name, key, referenceCsvOptions)) {
                state.SkipWithError("a reference file cannot be opened");
                return;
            }
            while (reader.readRow() > 0) ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The preparation of a plug-in that holds no tables yet: before each timed
// run, a failed preparation (a directory without the files) empties every
// table of the previous one, untimed.
void Prepare(benchmark::State& state) {
    const LoadedPlugin& plugin = LoadedPlugin::instance();
    const std::string missing = dataDirectory() + "no-such-directory/";
    for (auto _ : state) {
        state.PauseTiming();
        plugin.prepare(missing.c_str());
        state.ResumeTiming();
        if (!plugin.prepare(dataDirectory().c_str())) {
            state.SkipWithError("CS_Prepare failed on the benchmark data");
            return;
        }
    }
}

// The requests of one method, each with its response parsed into a document
// (the floor writes it again).
struct MethodWorkload {
    std::vector<std::string> requests;
    std::vector<std::unique_ptr<rapidjson::Document>> responses;
    std::int64_t episodes = 0;
    std::int64_t errorEpisodes = 0;
};

std::vector<char>& responseBuffer() {
    static std::vector<char> buffer(responseBufferBytes);
    return buffer;
}

const MethodWorkload& workload(const std::string& method) {
    static std::map<std::string, MethodWorkload> workloads;
    auto found = workloads.find(method);
    if (found != workloads.end()) return found->second;
    const LoadedPlugin& plugin = LoadedPlugin::instance();
    MethodWorkload& result = workloads[method];
    SyntheticRequests generator(std::hash<std::string>{}(method));
    for (std::size_t index = 0; index < requestsPerMethod; ++index) {
        result.requests.push_back(generator.next(method));
        const std::uint32_t produced = plugin.process(0, result.requests.back().c_str(), responseBuffer().data(),
                                                      responseBufferBytes);
        if (produced == 0 || produced > responseBufferBytes) {
            std::fprintf(stderr, "a %s response did not fit the benchmark buffer\n", method.c_str());
            std::exit(3);
        }
        auto response = std::make_unique<rapidjson::Document>();
        response->Parse(responseBuffer().data());
        for (const auto& episode : (*response)["Episodes"].GetArray()) {
            ++result.episodes;
            auto hrg = episode.FindMember("HRG");
            if (hrg != episode.MemberEnd() && isErrorHrg(hrg->value.GetString())) {
                ++result.errorEpisodes;
            }
        }
        result.responses.push_back(std::move(response));
    }
    return result;
}

bool prepareOnce() {
    static const bool prepared = LoadedPlugin::instance().prepare(dataDirectory().c_str());
    return prepared;
}

void Group(benchmark::State& state, const std::string& method) {
    if (!prepareOnce()) {
        state.SkipWithError("CS_Prepare failed on the benchmark data");
        return;
    }
    const MethodWorkload& work = workload(method);
    const LoadedPlugin& plugin = LoadedPlugin::instance();
    char* buffer = responseBuffer().data();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin.process(0, work.requests[next].c_str(), buffer, responseBufferBytes));
        if (++next == work.requests.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["UZ01Z%"] =
        work.episodes ? 100.0 * static_cast<double>(work.errorEpisodes) / static_cast<double>(work.episodes) : 0.0;
    state.counters["episodes/req"] = static_cast<double>(work.episodes) / static_cast<double>(work.requests.size());
}

void JsonFloor(benchmark::State& state, const std::string& method) {
    if (!prepareOnce()) {
        state.SkipWithError("CS_Prepare failed on the benchmark data");
        return;
    }
    const MethodWorkload& work = workload(method);
    char* buffer = responseBuffer().data();
    std::size_t next = 0;
    for (auto _ : state) {
        rapidjson::Document request;
        request.Parse(work.requests[next].c_str());
        benchmark::DoNotOptimize(request.IsObject());
        FixedBufferStream stream(buffer, responseBufferBytes);
        JsonWriter writer(stream);
        work.responses[next]->Accept(writer);
        benchmark::DoNotOptimize(stream.produced());
        if (++next == work.requests.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Records the real time per iteration of every run, for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    FigureReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            // The fastest repetition: on a shared machine the others measure
            // the neighbours as well.
            const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, inserted] = seconds.emplace(run.run_name.function_name, perIteration);
            if (!inserted && perIteration < entry->second) entry->second = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double secondsOf(const std::string& name) const {
        auto found = seconds.find(name);
        return found == seconds.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> seconds;
};

void printFigure(const std::string& name, double ratio, const char* comparison, double target, bool higherIsBetter) {
    const bool measured = ratio > 0.0;
    const bool met = measured && (higherIsBetter ? ratio >= target : ratio <= target);
    std::printf("FIGURE\t%s\t%.2f\t%s %.1f\t%s\n", name.c_str(), ratio, comparison, target,
                measured ? (met ? "met" : "MISSED") : "not measured");
}

struct MemoryFigure {
    std::int64_t addedBytes = -1;
    std::int64_t plainTextBytes = 0;
};

// Measured first, in the fresh process: what the prepared data adds to the
// resident set, against the plain text of the six files. A first preparation
// brings in the code and the one-time state of the library, and a failed one
// (a directory without the files) empties every table again; the figure is
// then what a second preparation of the same data adds.
MemoryFigure measurePreparedMemory() {
    MemoryFigure figure;
    const LoadedPlugin& plugin = LoadedPlugin::instance();
    if (!prepareOnce()) return figure;
    plugin.prepare((dataDirectory() + "no-such-directory/").c_str());
    const std::int64_t before = residentBytes();
    if (!plugin.prepare(dataDirectory().c_str())) return figure;
    figure.addedBytes = residentBytes() - before;
    const std::string key = referenceFileKey();
    for (const char* name : referenceFiles) {
        std::ifstream file(dataDirectory() + name, std::ios::binary);
        const std::string cipher((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        figure.plainTextBytes += static_cast<std::int64_t>(decipherText(cipher, key).size());
    }
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const MemoryFigure memory = measurePreparedMemory();

    benchmark::RegisterBenchmark("cipher/ours", CipherOurs)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark("cipher/openssl", CipherOpenSsl)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark("prepare/read-every-row", ReadEveryRow)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark("prepare/CS_Prepare", Prepare)->Unit(benchmark::kMillisecond)->Repetitions(3);
    for (std::string_view method : SyntheticRequests::methods) {
        const std::string name(method);
        benchmark::RegisterBenchmark(("group/" + name + "/CS_Process").c_str(), Group, name)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("group/" + name + "/json-floor").c_str(), JsonFloor, name)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5)
            ->Repetitions(3);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    const auto ratio = [&](const std::string& numerator, const std::string& denominator) {
        const double top = reporter.secondsOf(numerator);
        const double bottom = reporter.secondsOf(denominator);
        return top > 0.0 && bottom > 0.0 ? top / bottom : 0.0;
    };
    // Throughput of ours over OpenSSL's: the inverse ratio of the times.
    printFigure("cipher: decryptBuffer / OpenSSL BF-ECB throughput", ratio("cipher/openssl", "cipher/ours"),
                ">=", 0.9, true);
    printFigure("preparation: CS_Prepare / reading every row", ratio("prepare/CS_Prepare", "prepare/read-every-row"),
                "<=", 2.0, false);
    const double memoryRatio = memory.addedBytes > 0 && memory.plainTextBytes > 0
                                   ? static_cast<double>(memory.addedBytes) / static_cast<double>(memory.plainTextBytes)
                                   : 0.0;
    printFigure("memory: resident bytes added by Prepare / plain text (" +
                    std::to_string(memory.addedBytes / 1000000) + " MB / " +
                    std::to_string(memory.plainTextBytes / 1000000) + " MB)",
                memoryRatio, "<=", 2.0, false);
    for (std::string_view method : SyntheticRequests::methods) {
        const std::string name(method);
        const bool complex = name == "APC" || name == "NAC";
        printFigure("grouping " + name + ": CS_Process / JSON floor",
                    ratio("group/" + name + "/CS_Process", "group/" + name + "/json-floor"), "<=",
                    complex ? 4.0 : 2.0, false);
    }
    benchmark::Shutdown();
    return 0;
}
