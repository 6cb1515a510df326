// make bench, Windows part: how the cost of getAllCompanyInfos grows with the number of companies.
// Each figure is getAllCompanyInfos over HTTP through the whole chain (stand-in host, plug-in,
// Httpd.Nelto.exe, the stand-in client's database library) on stand-in clients laid out by the
// installer and registered in the maker's company file the way the installer's "commonIni" does
// it (one installation key per company, named by its taxpayer id):
//   companies_ms_per_company_10, _100, _1000   one installation with 10, 100, 1000 companies
//   companies_ms_per_company_1000_in_10        1000 companies over 10 installations of 100
// milliseconds per company = (median time of the request - fixed cost) / number of companies.
// The fixed cost, subtracted from every figure alike, is the median time of the same request on
// one installation without companies: the worker's start, the plug-in's 1000 ms pause after the
// run and the opening of one database. What is left is what the companies themselves cost, so a
// flat cost per company shows as equal figures.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/win/fs.h"
#include "tests/win/e2e/installed_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using nelto::Json;

// Companies numbered first .. first + count - 1, each with its own taxpayer id.
Json Companies(int first, int count) {
    Json companies = Json::array();
    for (int i = first; i < first + count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "91330100MA%08d", i);
        companies.push_back(Json{{"nsrsbh", id},
                                 {"kjywrmc", "测试企业" + std::to_string(i)},
                                 {"djxh", std::to_string(10000000 + i)},
                                 {"zgswjg", "13301060000"},
                                 {"zgswjgmc", "国家税务总局杭州市西湖区税务局"},
                                 {"djrq", "2020-03-01 00:00:00"}});
    }
    return companies;
}

class Bench {
public:
    Bench() { host_.Start(false); }

    // Lays out installations of the given sizes (and nothing else registered), then gives the
    // median time of getAllCompanyInfos in ms; negative when an answer was not the full list.
    double Measure(const char* name, const std::vector<int>& sizes, int runs) {
        nelto::test::ScopedLocatingState::Clear();
        int total = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string folder = clients_ / (std::string(name) + "_" + std::to_string(i) + "\\");
            const Json scenario{{"companies", Companies(total, sizes[i])}, {"commonIni", true}};
            nelto::test::InstallStandInClient(folder, scenario.dump());
            if (!nelto::FileExists(folder + "DeZazevozor.exe")) return -1;
            total += sizes[i];
        }
        if (sizes == std::vector<int>{0}) {
            // No company means no key from the installer: register the folder by hand.
            nelto::test::ScopedLocatingState::WriteIni(nelto::test::ScopedLocatingState::CompanyIni(),
                                                       "KvPortalPath_GS", name, clients_ / (std::string(name) + "_0"));
        }
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            const nelto::test::HttpReply reply = host_.Post("callREZAFunc", Json{{"funcId", 13}});
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            const Json* list = nelto::JsonFind(reply.json, "data.companyList");
            if (nelto::JsonText(reply.json, "code") != "00000000" || !list || !list->is_array() ||
                list->size() != static_cast<std::size_t>(total)) {
                std::fprintf(stderr, "companies_bench: %s: not the %d companies: %.300s\n", name, total,
                             reply.body.c_str());
                return -1;
            }
        }
        std::sort(times.begin(), times.end());
        return runs % 2 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
    }

private:
    nelto::test::ScopedLocatingState state_;  // the machine's own files and keys come back at the end
    nelto::test::InstalledHost host_{"Httpd.Nelto.exe", nelto::test::PluginBuild::Shipped};
    nelto::test::ScratchFolder clients_;
};

}  // namespace

int main() {
    Bench bench;
    constexpr int kRuns = 11;
    const double fixed = bench.Measure("empty", {0}, kRuns);
    if (fixed < 0) return 1;
    struct Figure {
        const char* name;
        std::vector<int> sizes;
        int runs;
    };
    const Figure figures[] = {
        {"companies_ms_per_company_10", {10}, kRuns},
        {"companies_ms_per_company_100", {100}, kRuns},
        {"companies_ms_per_company_1000", {1000}, 3},
        {"companies_ms_per_company_1000_in_10", std::vector<int>(10, 100), 3},
    };
    for (const Figure& figure : figures) {
        const double ms = bench.Measure(figure.name, figure.sizes, figure.runs);
        if (ms < 0) return 1;
        int companies = 0;
        for (int size : figure.sizes) companies += size;
        std::printf("%s: %.2f\n", figure.name, (ms - fixed) / companies);
        std::fflush(stdout);
    }
    std::printf("companies_fixed_ms: %.1f\n", fixed);
    return 0;
}
