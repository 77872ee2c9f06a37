// bench_report.h - what the benchmark programs read their results back with:
// Google Benchmark's console lines kept, and the counters of each case
// collected for the tables and goal lines printed after them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

/// The median of `values`; 0 for none.
inline double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Keeps Google Benchmark's console lines and collects the named counters of
/// each case, one value per repetition (or Google Benchmark's median, when
/// only the aggregates are reported).
class CounterReporter : public benchmark::ConsoleReporter {
public:
    explicit CounterReporter(std::initializer_list<const char*> counters) : counters_(counters.begin(), counters.end()) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // with --benchmark_display_aggregates_only only the aggregates come here
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            auto& values = (median ? medians_ : values_)[run.run_name.function_name];
            for (const std::string& counter : counters_) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end()) values[counter].push_back(found->second.value);
            }
        }
    }

    /// The median of `counter` of case `name` over its repetitions; 0 when it did not run.
    double Median(const std::string& name, const char* counter) const {
        for (const Values* from : {&values_, &medians_}) {
            const auto found = from->find(name);
            if (found == from->end()) continue;
            const auto values = found->second.find(counter);
            if (values != found->second.end() && !values->second.empty()) return MedianOf(values->second);
        }
        return 0;
    }

private:
    using Values = std::map<std::string, std::map<std::string, std::vector<double>>>;
    std::vector<std::string> counters_;
    Values values_;   // each repetition
    Values medians_;  // Google Benchmark's medians, when only those are shown
};

}  // namespace bench
