// The support check's portable parts: verdict rules, report text, masking, the support file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/bundle.h"
#include "check/mask.h"
#include "check/report.h"
#include "check/verdict_rules.h"

namespace nelto::check {
namespace {

// Looks for the text as a substring in any line of either the found list or the advice list, so a
// case passes whichever of the two lists the rule writes its phrase to.
bool Mentions(const Finding& finding, const std::string& text) {
    for (const auto* lines : {&finding.found, &finding.advice}) {
        for (const std::string& line : *lines) {
            if (line.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

// A host where every link works: the plug-in and worker sit where the cases expect them, all three
// programs have the same bit count of 32, and the service answers as routed, so `JudgeHost` gives
// `Ok`.
HostFacts GoodHost() {
    HostFacts facts;
    facts.serviceFolder = "C:\\Tarvesk\\Httpd\\";
    // The brace lists fill the same members that the cases below change as `present` and `bits`,
    // with the path first.
    facts.host = {"C:\\Tarvesk\\Httpd\\Httpd.exe", true, "", 32};
    facts.plugin = {"C:\\Tarvesk\\Httpd\\bundles\\com.tarvesk.httpd.nelto.dll", true, "1.0.0.0", 32};
    facts.worker = {"C:\\Tarvesk\\Httpd\\Httpd.Nelto.exe", true, "1.0.0.0", 32};
    facts.answer = HostAnswer::Routed;
    return facts;
}

// Each case breaks one thing in a fresh good host, then names the verdict expected and a phrase
// that must appear in the finding.
struct HostCase {
    const char* name;
    void (*breakIt)(HostFacts&);
    Verdict verdict;
    const char* says;
};

TEST(CheckHost, EachBrokenLinkGivesItsVerdictAndAdvice) {
    // Only one link is broken per case, so each expected phrase shows which rule fired. For
    // example, the "bitness" case leaves the host and worker at 32 but sets the plug-in to 64.
    const HostCase cases[] = {
        {"good", [](HostFacts&) {}, Verdict::Ok, "交给插件"},
        {"no folder", [](HostFacts& f) { f.serviceFolder.clear(); }, Verdict::Error, "没有找到本地服务目录"},
        {"no plug-in", [](HostFacts& f) { f.plugin.present = false; }, Verdict::Error, "请重新安装 Nelto 安装包"},
        {"plug-in elsewhere",
         [](HostFacts& f) {
             f.plugin.present = false;
             // The plug-in is missing from the bundles subfolder but present directly in the
             // service folder, which must give its own advice rather than the plain "no plug-in"
             // advice.
             f.pluginElsewhere = f.serviceFolder + "com.tarvesk.httpd.nelto.dll";
         },
         Verdict::Error, "插件放错了目录"},
        {"no worker", [](HostFacts& f) { f.worker.present = false; }, Verdict::Error, "没有工作程序"},
        {"refused", [](HostFacts& f) { f.answer = HostAnswer::Refused; }, Verdict::Error, "请启动本地服务"},
        {"foreign", [](HostFacts& f) { f.answer = HostAnswer::Foreign; }, Verdict::Error, "请关闭占用端口"},
        {"no route", [](HostFacts& f) { f.answer = HostAnswer::NoRoute; }, Verdict::Error, "插件没有加载"},
        {"bitness", [](HostFacts& f) { f.plugin.bits = 64; }, Verdict::Error, "位数相同"},
    };
    for (const HostCase& c : cases) {
        // Starting from a new copy each time keeps one case's change from leaking into the next.
        HostFacts facts = GoodHost();
        c.breakIt(facts);
        const Finding finding = JudgeHost(facts);
        EXPECT_EQ(finding.verdict, c.verdict) << c.name;
        EXPECT_TRUE(Mentions(finding, c.says)) << c.name;
        // Advice must be empty exactly when the verdict is `Ok`; any broken link must come with
        // something to do.
        EXPECT_EQ(finding.verdict == Verdict::Ok, finding.advice.empty()) << c.name;
    }
}

TEST(CheckExchange, UnwritableIsAnErrorAndLeftoversAWarning) {
    ExchangeFacts good;
    good.serviceFolder = "C:\\S\\";
    // The chained assignment sets all five flags to true in one statement.
    good.iniPresent = good.iniWritable = good.folderWritable = good.tempPresent = good.tempWritable = true;
    EXPECT_EQ(JudgeExchange(good).verdict, Verdict::Ok);

    ExchangeFacts readOnly = good;
    readOnly.iniWritable = false;
    EXPECT_EQ(JudgeExchange(readOnly).verdict, Verdict::Error);
    EXPECT_TRUE(Mentions(JudgeExchange(readOnly), "去掉只读属性"));

    // A missing ini file and a missing temp folder are not errors by themselves. Only the case
    // where the folder cannot be written, tested next, turns the verdict into an error.
    ExchangeFacts fresh = good;  // nothing written yet, the folder writable
    fresh.iniPresent = fresh.tempPresent = false;
    EXPECT_EQ(JudgeExchange(fresh).verdict, Verdict::Ok);
    fresh.folderWritable = false;
    EXPECT_EQ(JudgeExchange(fresh).verdict, Verdict::Error);

    // Leftover request folders alone give a warning, not an error. The count, the stale count and
    // the byte total all appear in the text, and 5000 bytes are shown as 5 KB.
    ExchangeFacts leftovers = good;
    leftovers.leftovers = 3;
    leftovers.staleLeftovers = 2;
    leftovers.leftoverBytes = 5000;
    const Finding finding = JudgeExchange(leftovers);
    EXPECT_EQ(finding.verdict, Verdict::Warning);
    EXPECT_TRUE(Mentions(finding, "3 个失败或超时请求的目录，共 5 KB，其中 2 个超过一天"));
    EXPECT_TRUE(Mentions(finding, "--clean-temp"));
}

// Each flag set below moves the worker one step further along, so each step checks the message for
// the first step that failed: missing, not started, not ended, no result written, then `Ok`.
TEST(CheckWorker, StartAnswerAndEndAreToldApart) {
    WorkerFacts facts;
    EXPECT_TRUE(Mentions(JudgeWorker(facts), "没有工作程序"));
    facts.present = true;
    facts.startError = "系统错误 2";
    EXPECT_TRUE(Mentions(JudgeWorker(facts), "无法启动：系统错误 2"));
    facts.started = true;
    facts.milliseconds = 1200;
    EXPECT_TRUE(Mentions(JudgeWorker(facts), "没有结束"));
    facts.ended = true;
    EXPECT_TRUE(Mentions(JudgeWorker(facts), "没有写回结果"));
    EXPECT_EQ(JudgeWorker(facts).verdict, Verdict::Error);
    facts.answered = true;
    // An answer with this message code gives `Ok`, and the reported time is the 1200 ms set above.
    facts.messageCode = "00000000";
    EXPECT_EQ(JudgeWorker(facts).verdict, Verdict::Ok);
    EXPECT_TRUE(Mentions(JudgeWorker(facts), "用时 1200 毫秒"));
}

// A single installed client with every check passing and one readable company, so each of the
// three client judgements starts from `Ok`.
ClientFacts GoodClient() {
    ClientFacts client;
    client.folder = "C:\\Program Files\\Tarvesk\\KvPortal\\";
    client.sources = {"注册表"};
    client.folderPresent = client.markPresent = client.programPresent = true;
    client.version = "V3.0.027";
    // The "does not load" case below shows the second member as the load result and the third as
    // the system error text. The fourth holds missing exports.
    client.interfaceLibrary = {true, true, "", {}};
    client.databaseLibrary = {true, true, "", {}};
    client.probed = true;
    client.dbcPresent = client.dbcDeciphered = true;
    client.databases = {{"C:\\Program Files\\Tarvesk\\KvPortal\\Data\\db.sqlite", true}};
    client.companiesRead = true;
    client.companies = {{"91330106MA2CF7KX3T", "杭州云帆科技有限公司"}};
    return client;
}

// One case gives three expected verdicts, one each for the client, database and company
// judgements, because a single fault can show up in more than one of them.
struct ClientCase {
    const char* name;
    void (*breakIt)(ClientFacts&);
    Verdict client, database, companies;
    const char* says;
};

TEST(CheckClient, EachBrokenInstallationGivesItsVerdictAndAdvice) {
    // The "no mark" case marks both the client and the companies as errors. The count of 1 in its
    // phrase is the one company in `GoodClient`.
    const ClientCase cases[] = {
        {"good", [](ClientFacts&) {}, Verdict::Ok, Verdict::Ok, Verdict::Ok, "第 3 代"},
        {"no mark", [](ClientFacts& c) { c.markPresent = false; }, Verdict::Error, Verdict::Ok, Verdict::Error,
         "网页看不到它的 1 家企业"},
        {"export missing", [](ClientFacts& c) { c.interfaceLibrary.missingExports = {"getCompanyInfos"}; },
         Verdict::Error, Verdict::Ok, Verdict::Ok, "缺少工作程序调用的函数：getCompanyInfos"},
        {"does not load", [](ClientFacts& c) { c.databaseLibrary = {true, false, "126", {}}; }, Verdict::Error,
         Verdict::Ok, Verdict::Ok, "无法加载（系统错误 126）"},
        {"dbc", [](ClientFacts& c) { c.dbcDeciphered = false; c.dbcError = "校验和不符"; }, Verdict::Ok,
         Verdict::Error, Verdict::Ok, "无法解密（校验和不符）"},
        {"database", [](ClientFacts& c) { c.databases[0].present = false; }, Verdict::Ok, Verdict::Error,
         Verdict::Ok, "不存在"},
        {"no companies", [](ClientFacts& c) { c.companies.clear(); }, Verdict::Ok, Verdict::Ok, Verdict::Warning,
         "添加企业"},
        {"companies unread", [](ClientFacts& c) { c.companiesRead = false; }, Verdict::Ok, Verdict::Ok,
         Verdict::Error, "没有能读出企业列表"},
    };
    for (const ClientCase& c : cases) {
        ClientFacts client = GoodClient();
        c.breakIt(client);
        const std::vector<ClientFacts> clients = {client};
        // The phrase may come from any of the three findings, so the loop below ORs `Mentions`
        // over all of them.
        const Finding findings[] = {JudgeClients(clients), JudgeDatabases(clients), JudgeCompanies(clients)};
        EXPECT_EQ(findings[0].verdict, c.client) << c.name;
        EXPECT_EQ(findings[1].verdict, c.database) << c.name;
        EXPECT_EQ(findings[2].verdict, c.companies) << c.name;
        bool said = false;
        for (const Finding& finding : findings) said = said || Mentions(finding, c.says);
        EXPECT_TRUE(said) << c.name;
    }
    // An empty client list is an error whose advice is to install the tax client.
    EXPECT_EQ(JudgeClients({}).verdict, Verdict::Error);
    EXPECT_TRUE(Mentions(JudgeClients({}), "请安装个税申报软件"));
}

// Trouble reaching the configuration server only warns, while the fully reached case reports a
// valid certificate.
TEST(CheckAssistant, ConfigurationServerTroubleIsAWarning) {
    AssistantFacts facts;
    facts.folder = "C:\\Tarvesk\\qanuVomd\\";
    facts.programPresent = true;
    facts.runValue = "\"C:\\Tarvesk\\qanuVomd\\qanuVomd.exe\" hide";
    facts.runTargetPresent = true;
    facts.origin = "https://static.tarvesk.com";
    facts.server = ConfigServerAnswer::Reached;
    EXPECT_EQ(JudgeAssistant(facts).verdict, Verdict::Ok);
    EXPECT_TRUE(Mentions(JudgeAssistant(facts), "证书有效"));
    // Every failing server answer must warn and must give advice. None of them may be an error.
    for (ConfigServerAnswer answer : {ConfigServerAnswer::Unreachable, ConfigServerAnswer::HttpError,
                                      ConfigServerAnswer::CertificateInvalid}) {
        facts.server = answer;
        EXPECT_EQ(JudgeAssistant(facts).verdict, Verdict::Warning);
        EXPECT_FALSE(JudgeAssistant(facts).advice.empty());
    }
    facts.server = ConfigServerAnswer::Reached;
    facts.runValue.clear();
    EXPECT_TRUE(Mentions(JudgeAssistant(facts), "没有开机自动启动项"));
}

// The summary follows the worst finding so far: `Ok` with only the host, a warning once a log
// finding warns, and an error once a host error is added.
TEST(CheckReport, FirstLineIsTheWholeChainsVerdict) {
    Report report;
    report.findings.push_back(JudgeHost(GoodHost()));
    EXPECT_EQ(SummaryLine(report), "总体结论：正常，从本地服务到个税申报软件的整条链路都可以使用。");
    HostFacts stopped = GoodHost();
    stopped.answer = HostAnswer::Refused;
    stopped.answerDetail = "连接被拒绝";
    // A log holding one error line gives a warning. This is the first finding that is not `Ok`.
    report.findings.push_back(JudgeLogs(LogFacts{"C:\\S\\log\\", {}, {"x 失败"}, false}));
    EXPECT_EQ(Overall(report), Verdict::Warning);
    // `rfind(prefix, 0) == 0` checks that the text starts with the prefix. The summary names the
    // first link that needs attention.
    EXPECT_EQ(SummaryLine(report).rfind("总体结论：警告，链路可以使用，但「日志」需要留意", 0), 0u);
    // The stopped host is added last, so it becomes the third link and the one whose verdict is an
    // error.
    report.findings.push_back(JudgeHost(stopped));
    const std::string text = ReportText(report);
    EXPECT_EQ(text.rfind("总体结论：错误，链路不通，问题在「本地服务与插件」：请启动本地服务", 0), 0u) << text;
    EXPECT_NE(text.find("\n[警告] 日志\n"), std::string::npos);
    EXPECT_NE(text.find("  → 请启动本地服务"), std::string::npos);
    const Json json = ReportJson(report);
    EXPECT_EQ(json["verdict"], "错误");
    // The JSON keeps the links in the order they were pushed, so index 2 is the stopped host.
    EXPECT_EQ(json["links"].size(), 3u);
    EXPECT_EQ(json["links"][2]["verdict"], "错误");
    EXPECT_EQ(json["summary"], SummaryLine(report));
}

// Staleness compares a folder's time with now using a one-day span measured in the same units as
// `kFileTimeDay`.
TEST(CheckTemp, OnlyRequestFoldersOlderThanADayAreStale) {
    const std::uint64_t now = 134000000000000000ULL;
    const std::string guid = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
    // One unit past a day counts as stale, and one unit short of a day does not.
    EXPECT_TRUE(IsStaleRequestFolder(guid, now - kFileTimeDay - 1, now));
    EXPECT_FALSE(IsStaleRequestFolder(guid, now - kFileTimeDay + 1, now));
    // A time later than now is never stale.
    EXPECT_FALSE(IsStaleRequestFolder(guid, now + 5, now));  // a clock set back
    // A name that is not a braced GUID is never stale, however old it is.
    EXPECT_FALSE(IsStaleRequestFolder("keep", now - 10 * kFileTimeDay, now));
    // The three names are, in order, one hex digit short, an underscore in place of a hyphen, and
    // a non-hex `G`.
    EXPECT_FALSE(IsRequestFolderName("{0F8FAD5B-D9CB-469F-A165-70867728950}"));
    EXPECT_FALSE(IsRequestFolderName("{0F8FAD5B-D9CB-469F-A165_70867728950E}"));
    EXPECT_FALSE(IsRequestFolderName("{0F8FAD5B-D9CB-469F-A165-70867728950G}"));
}

TEST(CheckLogs, LastErrorLinesAreTheNewestFailures) {
    // Of the six lines, the enter and leave lines are not errors, so four error lines remain.
    // Asking for 2 gives the last two in file order.
    const std::string log =
        "【2026-12-01 10:00:00.000】LogEnter[TDKDJInvoker.DoREZAInit]\r\n"
        "【2026-12-01 10:00:00.100】未找到个税申报软件，请检查是否插入安全U盾或当前电脑是否安装个税申报软件。\r\n"
        "【2026-12-01 10:00:01.000】执行相关的代扣代缴服务[sid:9]出现未处理的系统异常code:C0000005,进程结束\r\n"
        "【2026-12-01 10:00:02.000】LogLeave[TDKDJInvoker.DoREZAInit]\r\n"
        "【2026-12-01 10:00:03.000】请求超时，请稍候再试或联系软件服务商协助解决。\r\n"
        "【2026-12-01 10:00:04.000】LoadLibrary:126\r\n";
    const std::vector<std::string> two = LastErrorLines(log, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0].find("请求超时"), std::string::npos);
    EXPECT_NE(two[1].find("LoadLibrary:126"), std::string::npos);
    EXPECT_EQ(LastErrorLines(log, 10).size(), 4u);
    EXPECT_TRUE(LastErrorLines("【x】LogEnter\n", 5).empty());
}

// A minimal PE image: "MZ" at offset 0, the offset of the PE header (0x80) stored at 0x3C, the
// "PE\0\0" signature there, and the machine field right after it at 0x84.
TEST(CheckFiles, BitsComeFromThePeHeader) {
    std::string head(0x100, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    head[0x3C] = static_cast<char>(0x80);
    head.replace(0x80, 4, std::string("PE\0\0", 4));
    // Machine 0x014C, little-endian, is the 32-bit x86 value in the PE format.
    head[0x84] = 0x4C;
    head[0x85] = 0x01;
    EXPECT_EQ(PeBits(head), 32);
    // Machine 0x8664 is the x64 value.
    head[0x84] = 0x64;
    head[0x85] = static_cast<char>(0x86);
    EXPECT_EQ(PeBits(head), 64);
    // Cutting the text at 0x82 ends it inside the signature, so the bit count is 0.
    EXPECT_EQ(PeBits(head.substr(0, 0x82)), 0);  // the header cut off
    // A header offset of 0xFF leaves no room for the signature and machine field within the 0x100
    // bytes, so the result is 0.
    head[0x3C] = static_cast<char>(0xFF);
    EXPECT_EQ(PeBits(head), 0);
    EXPECT_EQ(PeBits("MZ"), 0);
}

// Pairs an input text with its exact expected masked output.
struct MaskCase {
    const char* text;
    const char* masked;
};

TEST(CheckMask, PersonalDataKeepsOnlyItsLastFourCharacters) {
    const MaskCase cases[] = {
        {"证件 330106198803150018 张", "证件 **************0018 张"},
        {"id 33010619880315001x.", "id **************001x."},
        {"税号:91330106MA2CF7KX3T", "税号:**************KX3T"},
        {"djxh=10113301000049871234", "djxh=****************1234"},
        {"{\"sre\":\"8500.00\",\"sjynse\":\"1856.40\"}", "{\"sre\":\"*******\",\"sjynse\":\"*******\"}"},
        {"total 123456789.50 yuan", "total ********9.50 yuan"},
        {"{\"xm\":\"张伟\",\"nsrsbh\":\"x\"}", "{\"xm\":\"**\",\"nsrsbh\":\"x\"}"},
        {"{\"xm\" : \"\\u5f20\\u4f1f\"}", "{\"xm\" : \"**\"}"},
        {"{\"kjywrmc\":\"杭州云帆科技有限公司\"}", "{\"kjywrmc\":\"******有限公司\"}"},
        {"<PASSWORD>s3cret-pass</PASSWORD>", "<PASSWORD>******</PASSWORD>"},
        {"<JET_OLEDB_PASSWORD>ab</JET_OLEDB_PASSWORD>", "<JET_OLEDB_PASSWORD>******</JET_OLEDB_PASSWORD>"},
        {"[db]\r\nPassword=hunter2\r\nxm=王芳\r\n", "[db]\r\nPassword=******\r\nxm=**\r\n"},
        {"{\"userPwd\":\"1\"}", "{\"userPwd\":\"******\"}"},
        // Kept: versions, times, GUIDs, sizes, short numbers, digest-long runs.
        {"V3.0.027 3.1.36 1.0.0.0", "V3.0.027 3.1.36 1.0.0.0"},
        {"【2026-12-13 14:27:06.123】 12:30.45", "【2026-12-13 14:27:06.123】 12:30.45"},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
        {"0571-88123456 sdyf 202405", "0571-88123456 sdyf 202405"},
        {"md5 0123456789ABCDEF0123456789ABCDEF", "md5 0123456789ABCDEF0123456789ABCDEF"},
        {"path C:\\Program Files\\Tarvesk\\KvPortal\\", "path C:\\Program Files\\Tarvesk\\KvPortal\\"},
    };
    // Each case must match exactly, so unmasked text around a value must come through unchanged.
    for (const MaskCase& c : cases) EXPECT_EQ(MaskPersonalData(c.text), c.masked) << c.text;
}

TEST(CheckMask, LinearInTheText) {
    // 100 000 employees' worth of JSON: masked in one pass.
    std::string text = "[";
    // Each record holds a name, an identity number and an amount, and all three must be gone from
    // the output.
    for (int i = 0; i < 100000; ++i) text += "{\"xm\":\"张伟\",\"zzhm\":\"330106198803150018\",\"sre\":\"8500.00\"},";
    text += "]";
    const std::string masked = MaskPersonalData(text);
    EXPECT_EQ(masked.find("330106198803150018"), std::string::npos);
    EXPECT_EQ(masked.find("张伟"), std::string::npos);
    EXPECT_EQ(masked.find("8500.00"), std::string::npos);
    // Unterminated strings and tags leave the rest as it is.
    EXPECT_EQ(MaskPersonalData("\"xm\":\"abc"), "\"xm\":\"abc");
    // A tag value is still masked to the end of the text, one asterisk per character, while the
    // unclosed JSON string above is left alone.
    EXPECT_EQ(MaskPersonalData("<xm>张伟"), "<xm>**");
}

TEST(CheckBundle, ReadsBackAsWrittenAndMasked) {
    // The second part's content contains a line that looks like a part header, and the third part
    // has an empty content and a name with spaces.
    const std::vector<BundlePart> parts = {
        {"report.txt", "总体结论：正常\n"},
        {"log/Httpd.Nelto_202612.log", "税号:91330106MA2CF7KX3T\r\n===== fake 3 =====\r\n"},
        {"name with blanks", ""},
    };
    const std::string text = BundleText(parts);
    // The text starts with `kBundleFirstLine`, then a header giving each part's name and content
    // size in bytes. The 22 is seven three-byte UTF-8 characters plus the newline.
    EXPECT_EQ(text.rfind(std::string(kBundleFirstLine) + "\n===== report.txt 22 =====\n", 0), 0u) << text;
    const auto read = ParseBundle(text);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].content, "总体结论：正常\n");
    // Content is masked on the way in, and the fake header line inside it reads back as content.
    // Parsing follows the declared size, not header-looking lines.
    EXPECT_EQ((*read)[1].content, "税号:**************KX3T\r\n===== fake 3 =====\r\n");
    // Spaces in part names are turned into underscores.
    EXPECT_EQ((*read)[2].name, "name_with_blanks");
    EXPECT_FALSE(ParseBundle("something else"));
    // Text that is missing its last two characters is refused, as is text without the first line.
    EXPECT_FALSE(ParseBundle(text.substr(0, text.size() - 2)));
}

}  // namespace
}  // namespace nelto::check
