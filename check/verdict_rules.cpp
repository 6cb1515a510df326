/*
 * Turns the facts gathered for each link into a Finding. Each Judge function starts from Make with
 * the link's name, appends found lines and advice, and changes the verdict only through Raise, so
 * a later check never hides an earlier error. Add drops an advice line already present when
 * several checks or installations call for the same step. Small helpers read raw data into facts
 * or texts: executable headers, sizes, version generations, request folder names and failure lines
 * of the logs.
 */
#include "check/verdict_rules.h"

#include <algorithm>
#include <cstdio>

#include "plugin/actions.h"
#include "plugin/result_texts.h"
#include "worker/invoker/result_texts.h"

namespace nelto::check {
namespace {

constexpr char kReinstall[] = "请重新安装 Nelto 安装包（会把插件、工作程序放回原处）。";
constexpr char kReinstallClient[] = "请重新安装个税申报软件（安装包覆盖安装即可，企业数据不受影响）。";

Finding Make(const char* link) {
    Finding finding;
    finding.link = link;
    return finding;
}

// Verdicts only go up: a Warning raised after an Error leaves Error, by the enum's order Ok <
// Warning < Error.
void Raise(Finding& finding, Verdict verdict) { finding.verdict = std::max(finding.verdict, verdict); }

// Skips a line already in the list, so the same advice reached by several checks or several
// installations appears once.
void Add(std::vector<std::string>& lines, const std::string& line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
}

std::string Quoted(const std::string& path) { return "「" + path + "」"; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The installations' label in the report: the folder and where the locating found it.
std::string Label(const ClientFacts& client) {
    // Sources are joined with the Chinese enumeration comma. With no sources the parenthesised
    // part is left out and only the quoted folder remains.
    std::string sources;
    for (const std::string& source : client.sources) sources += (sources.empty() ? "" : "、") + source;
    return Quoted(client.folder) + (sources.empty() ? "" : "（" + sources + "）");
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
    // Below 1024 the exact count is shown; above it, sizes round up to the next whole unit. For
    // example, 1500 bytes give (1500 + 1023) / 1024 = 2 KB, and 1048577 bytes give 2 MB.
    if (bytes < 1024) return std::to_string(bytes) + " 字节";
    if (bytes < 1024 * 1024) return std::to_string((bytes + 1023) / 1024) + " KB";
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

int PeBits(std::string_view head) {
    // Reads a little-endian 16-bit word at a byte offset; the bounds are checked before each use.
    auto word = [&head](std::size_t at) -> std::uint32_t {
        return static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8;
    };
    // The first 0x40 bytes cover the DOS header, whose field at 0x3C holds the offset of the PE
    // signature as two words.
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
    const std::size_t pe = word(0x3C) | word(0x3E) << 16;
    // The signature must lie inside head with the machine word after it: 4 signature bytes plus 2
    // machine bytes make the 6. Otherwise the file is taken as no executable and gives 0.
    if (pe > head.size() || head.size() - pe < 6 || head.compare(pe, 4, std::string_view("PE\0\0", 4)) != 0) return 0;
    // The machine field follows the signature: 0x014C is x86 and 0x8664 is x64, and any other
    // machine counts as unknown.
    switch (word(pe + 4)) {
        case 0x014C: return 32;
        case 0x8664: return 64;
        default: return 0;
    }
}

std::string DescribeFile(const FileFacts& file) {
    // Zero bits means the header could not be read, so the text says the width is unknown rather
    // than "0 位".
    std::string text = file.bits ? std::to_string(file.bits) + " 位" : "位数未知";
    text += file.version.empty() ? "，无版本信息" : "，版本 " + file.version;
    return text;
}

Finding JudgeHost(const HostFacts& facts) {
    Finding finding = Make(kLinkHost);
    // Without a service folder none of the other files can be located, so the finding stops at
    // this one error.
    if (facts.serviceFolder.empty()) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有找到本地服务目录（Httpd.exe 所在的目录）。");
        finding.advice.push_back("请先安装本地服务，再安装 Nelto 安装包；本程序应放在本地服务目录中运行。");
        return finding;
    }
    finding.found.push_back("本地服务目录：" + Quoted(facts.serviceFolder));
    if (facts.host.present) finding.found.push_back("本地服务 Httpd.exe：" + DescribeFile(facts.host));
    else {
        Raise(finding, Verdict::Error);
        finding.found.push_back("本地服务目录中没有 Httpd.exe。");
        finding.advice.push_back("请重新安装本地服务。");
    }
    // The plug-in has three cases: found in bundles\, only a copy found elsewhere, or none. A
    // misplaced copy is told to be moved or reinstalled.
    if (facts.plugin.present) {
        finding.found.push_back("插件 bundles\\com.tarvesk.httpd.nelto.dll：" + DescribeFile(facts.plugin));
    } else if (!facts.pluginElsewhere.empty()) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("插件放错了目录：" + Quoted(facts.pluginElsewhere) + "，本地服务只从 bundles\\ 加载插件。");
        finding.advice.push_back("请把插件移到 " + Quoted(facts.serviceFolder + "bundles\\") + " 后重新启动本地服务，或" +
                                 kReinstall);
    } else {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有找到插件 bundles\\com.tarvesk.httpd.nelto.dll。");
        finding.advice.push_back(kReinstall);
    }
    if (facts.worker.present) {
        finding.found.push_back("工作程序 Httpd.Nelto.exe：" + DescribeFile(facts.worker));
    } else {
        Raise(finding, Verdict::Error);
        finding.found.push_back("本地服务目录中没有工作程序 Httpd.Nelto.exe。");
        // Add rather than push_back, since a missing plug-in may already have added the same
        // reinstall line.
        Add(finding.advice, kReinstall);
    }
    // Compared only when both files exist and both headers were read, since 0 bits means unknown,
    // not a mismatch.
    if (facts.host.present && facts.plugin.present && facts.host.bits && facts.plugin.bits &&
        facts.host.bits != facts.plugin.bits) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("本地服务是 " + std::to_string(facts.host.bits) + " 位，插件是 " +
                                std::to_string(facts.plugin.bits) + " 位，本地服务无法加载它。");
        finding.advice.push_back("请安装与本地服务位数相同的 Nelto 安装包。");
    }
    const std::string port = std::to_string(facts.port);
    // Only Routed leaves the verdict as it is. Every other answer from the port is an error with
    // its own advice.
    switch (facts.answer) {
        case HostAnswer::Routed:
            finding.found.push_back("本地服务在端口 " + port + " 上运行，并把 " + std::string(kAddressPrefix) + " 交给插件。");
            break;
        case HostAnswer::Refused:
            Raise(finding, Verdict::Error);
            finding.found.push_back("端口 " + port + " 上没有程序应答（" + facts.answerDetail + "），本地服务没有运行。");
            finding.advice.push_back("请启动本地服务（Httpd.exe），或重新启动电脑；若本地服务使用其他端口，请用 --port 指定。");
            break;
        case HostAnswer::Foreign:
            Raise(finding, Verdict::Error);
            finding.found.push_back("端口 " + port + " 上应答的不是本地服务（" + facts.answerDetail + "）。");
            finding.advice.push_back("请关闭占用端口 " + port + " 的其他程序，再启动本地服务。");
            break;
        case HostAnswer::NoRoute:
            Raise(finding, Verdict::Error);
            finding.found.push_back("本地服务在端口 " + port + " 上运行，但没有 " + std::string(kAddressPrefix) + " 路由（" +
                                    facts.answerDetail + "）：插件没有加载。");
            finding.advice.push_back("请确认插件在 bundles\\ 目录中，然后重新启动本地服务。");
            break;
    }
    return finding;
}

Finding JudgeExchange(const ExchangeFacts& facts) {
    Finding finding = Make(kLinkExchange);
    if (facts.serviceFolder.empty()) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有本地服务目录，无法检查交换文件。");
        return finding;
    }
    const std::string ini = facts.serviceFolder + "NeltoParam.ini";
    // A file or folder that does not exist yet is fine as long as the service folder is writable,
    // since it is created on the first request.
    if (facts.iniPresent) {
        if (facts.iniWritable) finding.found.push_back(Quoted(ini) + " 可写。");
        else {
            Raise(finding, Verdict::Error);
            finding.found.push_back(Quoted(ini) + " 不可写（只读、被占用或没有权限）。");
        }
    } else if (facts.folderWritable) {
        finding.found.push_back("NeltoParam.ini 尚未创建，本地服务目录可写，第一次请求时会创建。");
    } else {
        Raise(finding, Verdict::Error);
        finding.found.push_back("NeltoParam.ini 不存在，本地服务目录也不可写。");
    }
    const std::string temp = facts.serviceFolder + "Temp\\";
    if (facts.tempPresent) {
        if (facts.tempWritable) finding.found.push_back(Quoted(temp) + " 可写。");
        else {
            Raise(finding, Verdict::Error);
            finding.found.push_back(Quoted(temp) + " 不可写，插件无法为请求建目录。");
        }
    } else if (facts.folderWritable) {
        finding.found.push_back("Temp\\ 尚未创建，第一次请求时会创建。");
    } else {
        Raise(finding, Verdict::Error);
        finding.found.push_back("Temp\\ 不存在，本地服务目录也不可写。");
    }
    // Tested before the leftovers can raise a Warning, so the write advice comes once and only for
    // the write errors above.
    if (finding.verdict == Verdict::Error) {
        finding.advice.push_back("请让当前用户可以写入 " + Quoted(facts.serviceFolder) +
                                 "（去掉只读属性，或在目录属性的“安全”页给用户“修改”权限），或关闭占用文件的程序。");
    }
    if (facts.cleanRequested) {
        finding.found.push_back("已清理 " + std::to_string(facts.cleaned) + " 个一天前的请求目录。");
    }
    // Leftovers only warn. The advice depends on whether any are older than a day, matching the
    // day limit that IsStaleRequestFolder applies for --clean-temp.
    if (facts.leftovers > 0) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("Temp\\ 中留有 " + std::to_string(facts.leftovers) + " 个失败或超时请求的目录，共 " +
                                SizeText(facts.leftoverBytes) + "，其中 " + std::to_string(facts.staleLeftovers) +
                                " 个超过一天。");
        if (facts.staleLeftovers > 0) {
            finding.advice.push_back("运行 NeltoCheck.exe --clean-temp 删除超过一天的请求目录（正在进行的请求不受影响）。");
        } else {
            finding.advice.push_back("这些目录是今天留下的，排查完成后可运行 NeltoCheck.exe --clean-temp（一天后生效）。");
        }
    }
    return finding;
}

Finding JudgeWorker(const WorkerFacts& facts) {
    Finding finding = Make(kLinkWorker);
    // The checks run as gates in order: missing, not started, then no answer. Each failure returns
    // at once with a single error, and only an answer reaches the success line.
    if (!facts.present) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有工作程序 Httpd.Nelto.exe，无法试运行。");
        finding.advice.push_back(kReinstall);
        return finding;
    }
    if (!facts.started) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("工作程序无法启动：" + facts.startError);
        finding.advice.push_back("请检查安全软件是否拦截了 Httpd.Nelto.exe，或" + std::string(kReinstall));
        return finding;
    }
    if (!facts.answered) {
        Raise(finding, Verdict::Error);
        // ended tells the two failures apart: the worker quit without writing its result, or it
        // was still running when the wait ran out.
        finding.found.push_back(std::string("工作程序启动了，但") + (facts.ended ? "没有写回结果就结束了" : "在等待时间内没有结束") +
                                "（" + std::to_string(facts.milliseconds) + " 毫秒）。");
        finding.advice.push_back("请查看下面“日志”一项中工作程序的记录，并把支持文件（--bundle）发给服务商。");
        return finding;
    }
    finding.found.push_back("工作程序启动、应答了检查用的只读请求（代码 " + facts.messageCode + "）并结束，用时 " +
                            std::to_string(facts.milliseconds) + " 毫秒。");
    return finding;
}

std::string GenerationOf(const std::string& version) {
    std::size_t at = 0;
    while (at < version.size() && !(version[at] >= '0' && version[at] <= '9')) ++at;
    std::size_t end = at;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    if (end == at || end - at > 4) return {};
    return "第 " + version.substr(at, end - at) + " 代";
}

Finding JudgeClients(const std::vector<ClientFacts>& clients) {
    Finding finding = Make(kLinkClient);
    // No installation at all is one error. Otherwise each installation adds its own found line
    // below.
    if (clients.empty()) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("注册表、企业文件和安全U盾中都没有找到个税申报软件的安装。");
        finding.advice.push_back("请安装个税申报软件并至少启动登录一次，或插入安全U盾。");
        return finding;
    }
    for (const ClientFacts& client : clients) {
        const std::string label = Label(client);
        // A vanished folder is reported and skipped, and none of its other facts are examined.
        if (!client.folderPresent) {
            Raise(finding, Verdict::Error);
            finding.found.push_back(label + "：目录不存在。");
            Add(finding.advice, "已卸载或移动的个税申报软件请重新安装，或在软件中重新登录一次以更新记录。");
            continue;
        }
        std::string head = label;
        if (!client.version.empty()) {
            head += "：版本 " + client.version;
            const std::string generation = GenerationOf(client.version);
            if (!generation.empty()) head += "（" + generation + "）";
        }
        // Missing files are listed first, then load faults. All faults of one installation go into
        // a single found line joined by full-width semicolons.
        std::vector<std::string> missing;
        if (!client.markPresent) missing.push_back("客户端标记 AppComs\\Main\\RODUDAppComs.app");
        if (!client.programPresent) missing.push_back("主程序 DeZazevozor.exe");
        if (!client.interfaceLibrary.present) missing.push_back("接口库 AppModules\\RODUD\\REZAInterface.dll");
        if (!client.databaseLibrary.present) missing.push_back("数据库库 DBManager.dll");
        std::vector<std::string> faults;
        for (const std::string& item : missing) faults.push_back("缺少" + item);
        // Load faults are looked at only when the child process answered, and only for libraries
        // that are present, since a missing one is already listed. A probe that gave no answer
        // adds its reason instead.
        if (client.probed) {
            for (const auto* library : {&client.interfaceLibrary, &client.databaseLibrary}) {
                const char* name = library == &client.interfaceLibrary ? "接口库 REZAInterface.dll" : "数据库库 DBManager.dll";
                if (!library->present) continue;
                if (!library->loaded) {
                    faults.push_back(std::string(name) + " 无法加载（系统错误 " + library->loadError + "）");
                } else if (!library->missingExports.empty()) {
                    std::string names;
                    for (const std::string& exportName : library->missingExports) names += (names.empty() ? "" : "、") + exportName;
                    faults.push_back(std::string(name) + " 缺少工作程序调用的函数：" + names);
                }
            }
        } else if (!client.probeError.empty()) {
            faults.push_back("无法试加载它的库：" + client.probeError);
        }
        if (faults.empty()) {
            finding.found.push_back(head + "，完整：标记、主程序、接口库和数据库库都在，库可以加载，函数齐全。");
            continue;
        }
        Raise(finding, Verdict::Error);
        std::string line = head + "，不完整：";
        for (std::size_t i = 0; i < faults.size(); ++i) line += (i ? "；" : "") + faults[i];
        finding.found.push_back(line + "。");
        Add(finding.advice, kReinstallClient);
    }
    return finding;
}

Finding JudgeDatabases(const std::vector<ClientFacts>& clients) {
    Finding finding = Make(kLinkDatabase);
    // any records whether at least one installation's folder exists. If none does, the link fails
    // with a pointer to the client link instead of staying empty.
    bool any = false;
    for (const ClientFacts& client : clients) {
        if (!client.folderPresent) continue;
        any = true;
        const std::string label = Quoted(client.folder);
        // Each step needs the one before: the configuration file, then its deciphering, then at
        // least one database location. Any failure is reported, and the loop moves on to the next
        // installation.
        if (!client.dbcPresent) {
            Raise(finding, Verdict::Error);
            finding.found.push_back(label + "：缺少数据库配置 AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc。");
            Add(finding.advice, kReinstallClient);
            continue;
        }
        if (!client.dbcDeciphered) {
            Raise(finding, Verdict::Error);
            finding.found.push_back(label + "：数据库配置无法解密（" + client.dbcError + "），文件已损坏或不是本软件的。");
            Add(finding.advice, "请在个税申报软件中用“系统设置 → 数据备份与恢复”恢复数据，或" + std::string(kReinstallClient));
            continue;
        }
        if (client.databases.empty()) {
            Raise(finding, Verdict::Error);
            finding.found.push_back(label + "：数据库配置可以解密，但没有写本地数据库的位置。");
            Add(finding.advice, kReinstallClient);
            continue;
        }
        // Every database the configuration names is checked, and the missing-database advice is
        // added once however many are missing.
        for (const DatabaseFacts& database : client.databases) {
            if (database.present) {
                finding.found.push_back(label + "：数据库配置可以解密（密码不显示），本地数据库 " + Quoted(database.path) + " 存在。");
            } else {
                Raise(finding, Verdict::Error);
                finding.found.push_back(label + "：数据库配置指向的本地数据库 " + Quoted(database.path) + " 不存在。");
                Add(finding.advice, "请打开个税申报软件确认企业数据还在；数据被移走或删除时请从备份恢复。");
            }
        }
    }
    if (!any) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有可以检查数据库的个税申报软件安装。");
        finding.advice.push_back("先解决上面“个税申报软件”一项。");
    }
    return finding;
}

Finding JudgeCompanies(const std::vector<ClientFacts>& clients) {
    Finding finding = Make(kLinkCompanies);
    std::size_t total = 0;
    bool anyRead = false;
    for (const ClientFacts& client : clients) {
        if (!client.companiesRead) continue;
        if (!client.markPresent) {
            // The worker takes a folder without the client mark for no installation at all.
            finding.found.push_back(Quoted(client.folder) + "：没有客户端标记，网页看不到它的 " +
                                    std::to_string(client.companies.size()) + " 家企业。");
            continue;
        }
        // Only installations with the mark count towards anyRead and total. A folder without the
        // mark is listed above, but it alone still leads to the error below.
        anyRead = true;
        total += client.companies.size();
        std::string names;
        for (const CompanyFacts& company : client.companies) {
            names += (names.empty() ? "" : "、") + company.name + "（" + company.taxId + "）";
        }
        finding.found.push_back(Quoted(client.folder) + "：" + std::to_string(client.companies.size()) + " 家企业" +
                                (names.empty() ? "。" : "：" + names + "。"));
    }
    // Error when no counted installation was read; a Warning when some were read but none lists a
    // company.
    if (!anyRead) {
        Raise(finding, Verdict::Error);
        finding.found.push_back("没有能读出企业列表的安装。");
        finding.advice.push_back("先解决上面“个税申报软件”和“数据库配置与数据库”两项。");
    } else if (total == 0) {
        Raise(finding, Verdict::Warning);
        finding.advice.push_back("请在个税申报软件中添加企业并登录一次，网页才能看到企业。");
    }
    return finding;
}

Finding JudgeDevice(const DeviceFacts& facts) {
    Finding finding = Make(kLinkDevice);
    // An empty library means no device components are installed, which is not a fault, so the
    // verdict stays Ok.
    if (facts.library.empty()) {
        finding.found.push_back("没有安装安全U盾的组件（不使用安全U盾时无需处理）。");
        return finding;
    }
    finding.found.push_back("安全U盾组件：" + Quoted(facts.library));
    if (!facts.libraryLoaded) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("安全U盾组件无法加载。");
        finding.advice.push_back("使用安全U盾时，请重新安装安全U盾的驱动程序。");
        return finding;
    }
    // A device that is not inserted also leaves the verdict at Ok.
    if (!facts.inserted) {
        finding.found.push_back("没有插入安全U盾。");
        return finding;
    }
    finding.found.push_back("已插入安全U盾" + (facts.appPath.empty() ? std::string("，其中没有个税申报软件的本地副本。")
                                                              : "，个税申报软件副本：" + Quoted(facts.appPath) + "。"));
    return finding;
}

Finding JudgeLogs(const LogFacts& facts) {
    Finding finding = Make(kLinkLogs);
    finding.found.push_back("日志目录：" + Quoted(facts.folder) +
                            (facts.files.empty() ? "（还没有日志）" : ""));
    for (const std::string& file : facts.files) finding.found.push_back("日志文件 " + file);
    finding.found.push_back(std::string("调试开关：") + (facts.debugSwitch ? "打开" : "关闭"));
    // The debug switch alone makes this link a Warning, because request folders are then kept.
    if (facts.debugSwitch) {
        Raise(finding, Verdict::Warning);
        finding.advice.push_back("调试开关打开时请求目录不会被删除；排查结束后请把 KvConfig.ini 中 [system] debugswitch 改回 0。");
    }
    if (!facts.lastErrors.empty()) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("本月日志中最近的失败记录：");
        for (const std::string& line : facts.lastErrors) finding.found.push_back("  " + line);
        finding.advice.push_back("失败记录说明最近有请求没有成功；若上面各项都正常，请把支持文件（--bundle）发给服务商。");
    }
    return finding;
}

Finding JudgeAssistant(const AssistantFacts& facts) {
    Finding finding = Make(kLinkAssistant);
    // Every problem raised in this link is only a Warning; the web functions do not need the
    // assistant.
    if (facts.folder.empty() || !facts.programPresent) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("没有找到助手 qanuVomd.exe（网页功能不需要它）。");
        finding.advice.push_back("需要悬浮助手时请重新安装 Nelto 安装包。");
        return finding;
    }
    finding.found.push_back("助手：" + Quoted(facts.folder + "qanuVomd.exe"));
    if (facts.runValue.empty()) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("没有开机自动启动项 Qanu_vomd。");
        finding.advice.push_back("请手动启动一次 qanuVomd.exe，它会写回自动启动项。");
    } else if (!facts.runTargetPresent) {
        Raise(finding, Verdict::Warning);
        finding.found.push_back("开机自动启动项指向的程序不存在：" + facts.runValue);
        finding.advice.push_back("请手动启动一次 qanuVomd.exe，它会改正自动启动项。");
    } else {
        finding.found.push_back("开机自动启动：" + facts.runValue);
    }
    finding.found.push_back(std::string("设置文件 ") + Quoted(facts.settingsFile) + (facts.settingsPresent ? " 存在。" : " 尚未创建。"));
    switch (facts.server) {
        case ConfigServerAnswer::Reached:
            // The certificate is mentioned only for an https origin, tested as a prefix at
            // position 0.
            finding.found.push_back("配置服务器 " + facts.origin + " 可以访问" +
                                    (facts.origin.rfind("https://", 0) == 0 ? "，证书有效。" : "。"));
            break;
        case ConfigServerAnswer::CertificateInvalid:
            Raise(finding, Verdict::Warning);
            finding.found.push_back("配置服务器 " + facts.origin + " 的证书无效（" + facts.serverDetail + "）。");
            finding.advice.push_back("请检查电脑的日期时间是否正确，以及是否有代理或安全软件替换了证书。");
            break;
        case ConfigServerAnswer::HttpError:
        case ConfigServerAnswer::Unreachable:
            Raise(finding, Verdict::Warning);
            finding.found.push_back("配置服务器 " + facts.origin + " 无法访问（" + facts.serverDetail + "）。");
            finding.advice.push_back("请检查网络、防火墙和代理设置；在此之前助手的引导菜单使用上次下载的内容。");
            break;
        case ConfigServerAnswer::NotTried:
            break;
    }
    if (facts.siblings.empty()) finding.found.push_back("没有找到办税服务中心（rimtal.exe）或旧助手（qanu.exe）。");
    for (const std::string& sibling : facts.siblings) finding.found.push_back("找到关联程序 " + Quoted(sibling));
    return finding;
}

bool IsRequestFolderName(const std::string& name) {
    // The name has 38 characters: braces at 0 and 37, dashes at 9, 14, 19 and 24, and hexadecimal
    // digits of either case everywhere else. This gives the 8-4-4-4-12 groups.
    if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? name[i] != '-' : !IsHex(name[i])) return false;
    }
    return true;
}

bool IsStaleRequestFolder(const std::string& name, std::uint64_t lastWrite, std::uint64_t now) {
    // lastWrite < now keeps the unsigned subtraction from wrapping, so a folder dated in the
    // future is never stale. Exactly one day is not enough; the difference must exceed
    // kFileTimeDay.
    return IsRequestFolderName(name) && lastWrite < now && now - lastWrite > kFileTimeDay;
}

std::vector<std::string> LastErrorLines(const std::string& logText, std::size_t limit) {
    // The worker's own failure lines ("LoadLibrary:" a library that did not load, "InterfaceCall:" a
    // call that raised) and the words of its and the plug-in's failure lines; the results' texts travel
    // \u-escaped in the exchange files, but a text logged as it is matches too.
    std::vector<std::string> markers = {"异常", "失败", "未找到", "超时", "LoadLibrary:", "InterfaceCall:"};
    // Markers from the two result tables are added after the fixed words, skipping entries without
    // a text.
    for (const WorkerResult& result : kWorkerResults) {
        if (result.text) markers.emplace_back(result.text);
    }
    for (const PluginResult& result : kPluginResults) {
        if (*result.text) markers.emplace_back(result.text);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A limit of 0 returns no lines without scanning. Lines split on \n, and a trailing \r is
    // dropped so CRLF logs match the same way.
    while (start < logText.size() && limit > 0) {
        std::size_t end = logText.find('\n', start);
        if (end == std::string::npos) end = logText.size();
        std::string line = logText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // After the last line start passes the end of the text, which ends the loop.
        start = end + 1;
        for (const std::string& marker : markers) {
            if (line.find(marker) == std::string::npos) continue;
            // Keeps a sliding window: when it is full, the oldest kept line is dropped, so the
            // result holds the last limit matching lines in log order.
            if (lines.size() == limit) lines.erase(lines.begin());
            // The break takes a line only once, even if it carries several markers.
            lines.push_back(std::move(line));
            break;
        }
    }
    return lines;
}

}  // namespace nelto::check
