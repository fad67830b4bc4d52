// The fuzzer's coverage. g++ -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at the
// start of every basic block; this one counts the edge from the thread's previous block to this
// one in counters that libFuzzer reads as coverage (its "extra counters" section). Blocks are told
// apart by their offset in the program, so an edge keeps its counter from run to run whatever
// the load address. The comparisons that -fsanitize-coverage=trace-cmp reports go to libFuzzer's
// own hooks.
#include <cstdint>

namespace {

constexpr uintptr_t kEdges = uintptr_t(1) << 16;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t edgeCounters[kEdges];
thread_local uintptr_t previousBlock = 0;

} // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc()
{
    const uintptr_t offset = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                             reinterpret_cast<uintptr_t>(&__sanitizer_cov_trace_pc);
    const uintptr_t block = ((offset * 0x9E3779B97F4A7C15ull) >> 48) & (kEdges - 1);
    edgeCounters[block ^ previousBlock]++;
    previousBlock = block >> 1;
}

// g++ reports floating-point comparisons too, which libFuzzer does not take.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
