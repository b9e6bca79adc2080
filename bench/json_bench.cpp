// JSON parse throughput on a generated document of about 10 MB: the system's
// reader against nlohmann-json on the same text in the same run. Each figure
// includes freeing the tree. The warm-up keeps the first run's heap growth
// (page faults for the nodes of a whole document) out of the figures.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "jsonc.h"

namespace {

// Records shaped like the system's files: names, numbers of both kinds,
// flags, small arrays and nested objects, with the odd escape.
const std::string& Document()
{
    static const std::string doc = [] {
        std::string s;
        s.reserve(11u << 20);
        s += "{\n  \"format\": \"bench\",\n  \"entries\": [\n";
        unsigned x = 2463534242u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        char buf[512];
        for (int i = 0; s.size() < (10u << 20); i++) {
            const unsigned r = next();
            snprintf(buf, sizeof buf,
                     "%s    {\"id\": %d, \"name\": \"entry_%u \\\"q\\\" \\u00e9\", \"score\": %.6f, "
                     "\"big\": %lld, \"on\": %s, \"none\": null, \"pos\": [%.3f, %.3f, %.3f], "
                     "\"tags\": [\"a%u\", \"b%u\"], \"meta\": {\"depth\": %u, \"ratio\": %.9g}}",
                     i ? ",\n" : "", i, r, (r % 100000) / 7.0, static_cast<long long>(r) * 1234567,
                     (r & 1) ? "true" : "false", (r % 2000) / 3.0 - 300, (r % 977) * 0.25, -(r % 31) / 9.0, r % 97,
                     r % 89, r % 16, r / 4294967296.0);
            s += buf;
        }
        s += "\n  ]\n}\n";
        return s;
    }();
    return doc;
}

void BM_JsonParse(benchmark::State& state)
{
    const std::string& doc = Document();
    char err[128];
    for (auto _ : state) {
        JsonNode* root = Json_Parse(doc.data(), doc.size(), err, sizeof err);
        if (!root) {
            state.SkipWithError(err);
            break;
        }
        benchmark::DoNotOptimize(root);
        Json_Free(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(2);

void BM_NlohmannParse(benchmark::State& state)
{
    const std::string& doc = Document();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
