// NeltoCheck.exe: the support check. Walks the chain from the local host to the withholding
// client on this machine and prints a report in plain Chinese, each link with its verdict
// (正常 / 警告 / 错误), what was found and what to do; the first line is the verdict of the whole
// chain. It changes nothing on the machine but with --clean-temp, starts neither the client nor
// anything that outlives it, and loads the client's libraries only in child processes (see
// check/win/probes.h).
//
//   NeltoCheck.exe [--json] [--bundle FILE] [--port N] [--clean-temp]
//
// Exit code: 0 正常, 1 警告, 2 错误, 3 wrong arguments.
#include <windows.h>

#include <charconv>
#include <string>
#include <vector>

#include "check/bundle.h"
#include "check/report.h"
#include "check/verdict_rules.h"
#include "check/win/console.h"
#include "check/win/probes.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace {

using namespace nelto::check;

constexpr char kUsage[] =
    "用法：NeltoCheck.exe [--json] [--bundle 文件] [--port 端口] [--clean-temp]\n"
    "  --json        以 JSON 输出报告\n"
    "  --bundle 文件  另外写一个可以发给服务商的支持文件（个人信息已遮蔽）\n"
    "  --port 端口    本地服务不在通常的端口 18960 上时指定它\n"
    "  --clean-temp  删除 Temp\\ 中超过一天的请求目录\n";

struct Options {
    bool json = false;
    bool cleanTemp = false;
    std::string bundle;
    int port = kDefaultHostPort;
    std::string probeLocate;
    std::string probeClient;
    bool probe = false;
};

bool ParsePort(const std::string& text, int& port) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port > 0 && port < 65536;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--json") options.json = true;
        else if (arg == "--clean-temp") options.cleanTemp = true;
        else if (arg == "--bundle" && hasValue) options.bundle = args[++i];
        else if (arg == "--port" && hasValue) {
            if (!ParsePort(args[++i], options.port)) return false;
        } else if (arg == "--probe-locate" && hasValue) {
            options.probe = true;
            options.probeLocate = args[++i];
        } else if (arg == "--probe-client" && hasValue) {
            options.probe = true;
            options.probeClient = args[++i];
        } else {
            return false;
        }
    }
    return true;
}

Report Check(const Options& options, std::string& serviceFolder) {
    serviceFolder = FindServiceFolder();
    Report report;
    report.findings.push_back(JudgeHost(ProbeHost(serviceFolder, options.port)));
    report.findings.push_back(JudgeExchange(ProbeExchange(serviceFolder, options.cleanTemp)));
    report.findings.push_back(JudgeWorker(ProbeWorker(serviceFolder)));
    const ClientProbe clients = ProbeClients(serviceFolder);
    Finding installations = JudgeClients(clients.clients);
    if (!clients.locateError.empty()) {
        installations.verdict = Verdict::Error;
        installations.found.push_back("无法查找安装：" + clients.locateError);
    }
    report.findings.push_back(std::move(installations));
    report.findings.push_back(JudgeDatabases(clients.clients));
    report.findings.push_back(JudgeCompanies(clients.clients));
    report.findings.push_back(JudgeDevice(clients.device));
    report.findings.push_back(JudgeLogs(ProbeLogs(serviceFolder)));
    report.findings.push_back(JudgeAssistant(ProbeAssistant()));
    return report;
}

bool WriteBundle(const std::string& file, const Report& report, const std::string& serviceFolder) {
    std::vector<BundlePart> parts = {{"report.txt", ReportText(report)}, {"report.json", ReportJson(report).dump(2)}};
    for (auto& [name, content] : CollectSupportFiles(serviceFolder)) parts.push_back({name, std::move(content)});
    return nelto::ReplaceFileContent(file, BundleText(parts));
}

int Run(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, options)) {
        WriteOut(kUsage, true);
        return 3;
    }
    if (!options.probeLocate.empty()) return RunLocateProbe(options.probeLocate);
    if (!options.probeClient.empty()) return RunClientProbe(options.probeClient);
    std::string serviceFolder;
    const Report report = Check(options, serviceFolder);
    WriteOut(options.json ? ReportJson(report).dump(2) + "\n" : ReportText(report));
    int code = static_cast<int>(Overall(report));
    if (!options.bundle.empty()) {
        std::string file = options.bundle;
        if (file.size() < 2 || file[1] != ':') {
            wchar_t full[MAX_PATH * 2] = {};
            if (GetFullPathNameW(nelto::Widen(file).c_str(), MAX_PATH * 2, full, nullptr)) file = nelto::Narrow(full);
        }
        if (WriteBundle(file, report, serviceFolder)) {
            if (!options.json) WriteOut("\n支持文件已写到 " + file + "，请把它发给服务商。\n");
        } else {
            WriteOut("支持文件无法写到 " + file + "\n", true);
            code = 3;
        }
    }
    if (!options.json && OwnsConsole()) {
        WriteOut("\n按任意键关闭此窗口……\n");
        WaitForKey();
    }
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // No error boxes for libraries that cannot be loaded, and no crash dialog in the child modes.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(nelto::Narrow(argv[i]));
    try {
        return Run(args);
    } catch (const std::exception& e) {
        WriteOut(std::string("检查中断：") + e.what() + "\n", true);
        return 3;
    }
}
