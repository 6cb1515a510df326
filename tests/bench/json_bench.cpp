// make bench, native part: parsing a flat JSON object of 16 MB into our Json (insertion-ordered,
// hashed objects, through the bounded parse every program uses), relative to parsing the same text
// into nlohmann::json (objects in a std::map), side by side in one run.
//   json_flat_ratio  median time of ours / median time of nlohmann::json (below 1: ours is faster)
// Each median is of 5 timed runs after one warm-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytes = 16u << 20;
constexpr int kRuns = 5;

template <typename Fn>
double MedianSeconds(Fn&& fn) {
    std::vector<double> times;
    fn();  // warm-up
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "json_bench: %s\n", what);
    std::exit(1);
}

// {"k0000000":"v0000000",...}: distinct keys in the order written, up to kBytes of text.
std::string FlatObject(std::size_t& members) {
    std::string text = "{";
    text.reserve(kBytes + 32);
    members = 0;
    char member[40];
    for (;;) {
        const int n = std::snprintf(member, sizeof member, "%s\"k%07zu\":\"v%07zu\"", members ? "," : "", members,
                                    members);
        if (text.size() + static_cast<std::size_t>(n) + 1 > kBytes) break;
        text.append(member, static_cast<std::size_t>(n));
        ++members;
    }
    return text + "}";
}

}  // namespace

int main() {
    std::size_t members = 0;
    const std::string text = FlatObject(members);
    std::size_t ours = 0;
    std::size_t theirs = 0;
    const double oursSeconds = MedianSeconds([&] {
        const auto parsed = nelto::ParseJsonObject(text);
        if (!parsed) Fail("our parse refused the text");
        ours = parsed->size();
    });
    const double theirsSeconds = MedianSeconds([&] {
        const auto parsed = nlohmann::json::parse(text);
        theirs = parsed.size();
    });
    if (ours != members || theirs != members) Fail("a parse lost members");
    std::printf("json_flat_ratio: %.2f\n", oursSeconds / theirsSeconds);
    return 0;
}
