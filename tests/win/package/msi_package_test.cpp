// The installer package under Windows Installer: a silent install into a machine with the
// stand-in host and client, a request through the installed plug-in and worker, an upgrade by a
// package of a higher version, and removal. Driven by msi_package_test.sh, which builds the two
// packages and names them (Unix paths) in the environment:
//   NELTO_MSI_OLD, NELTO_MSI_NEW, NELTO_MSI_LATEST   the packages, each of a higher version
//   NELTO_MSI_OLD_VERSION, NELTO_MSI_NEW_VERSION, NELTO_MSI_LATEST_VERSION
//   NELTO_MSI_UPGRADE_CODE                  the upgrade code both carry
//   NELTO_MSI_LOGS                          folder for the installer's verbose logs
#include <windows.h>
#include <msi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr unsigned long kRebootRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A Unix path as Wine shows it: the Z: drive is the root of the Unix file system.
std::string FromUnix(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

std::string WithoutBackslash(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

// A file's content in short: its size and a 64-bit FNV-1a hash.
std::string Digest(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

// Every file below a folder (relative name -> digest).
using Snapshot = std::map<std::string, std::string>;
void Collect(const std::string& folder, const std::string& prefix, Snapshot& files) {
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &data));
    if (!find) return;
    do {
        const std::string name = Narrow(data.cFileName);
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Collect(folder + name + "\\", prefix + name + "\\", files);
        } else {
            files[prefix + name] = Digest(ReadBytes(folder + name));
        }
    } while (FindNextFileW(find.get(), &data));
}
Snapshot Files(const std::string& folder) {
    Snapshot files;
    Collect(folder, "", files);
    return files;
}

std::optional<std::string> RegistryText(HKEY root, const std::string& key, const std::string& name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(root, Widen(key).c_str(), Widen(name).c_str(), RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return Narrow(data);
}
std::optional<std::string> RunValue() { return RegistryText(HKEY_CURRENT_USER, kRunKey, "Qanu_vomd"); }
// Where the package remembers the folders of the installed version.
std::optional<std::string> RememberedHostDir() {
    return RegistryText(HKEY_LOCAL_MACHINE, "Software\\Tarvesk\\Nelto", "HostDir");
}
// The usage server the package wrote for the plug-in.
std::optional<std::string> UsageServer() {
    return RegistryText(HKEY_LOCAL_MACHINE, "Software\\Tarvesk\\Nelto", "UsageServer");
}

// Process ids of the programs running from this file.
std::vector<DWORD> ProcessesOf(const std::string& file) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (lstrcmpiW(entry.szExeFile, Widen(ExtractFileName(file)).c_str()) != 0) continue;
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (process && QueryFullProcessImageNameW(process.get(), 0, path, &size) &&
            lstrcmpiW(path, Widen(file).c_str()) == 0) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

// Waits up to 20 s (a start, not a measurement) for a program of this file to run.
bool WaitForProcess(const std::string& file) {
    for (int i = 0; i < 400; ++i) {
        if (!ProcessesOf(file).empty()) return true;
        Sleep(50);
    }
    return false;
}

void EndProcesses(const std::string& file) {
    for (DWORD id : ProcessesOf(file)) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process && TerminateProcess(process.get(), 0)) WaitForSingleObject(process.get(), 10000);
    }
}

// One text of a file's version resource (language English, Unicode), "" when missing.
std::string VersionText(const std::string& file, const std::string& name) {
    const std::wstring path = Widen(file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + Widen(name);
    if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || !text) return {};
    return Narrow(text);
}

// Products registered with this upgrade code: product code -> version.
std::map<std::string, std::string> RelatedProducts(const std::string& upgradeCode) {
    std::map<std::string, std::string> products;
    wchar_t product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsW(Widen(upgradeCode).c_str(), 0, i, product) == ERROR_SUCCESS; ++i) {
        wchar_t version[64] = {};
        DWORD size = 64;
        MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &size);
        products[Narrow(product)] = Narrow(version);
    }
    return products;
}

// Entries of the installed programs (Add/Remove Programs) named "Nelto".
int InstalledProgramsEntries() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ, &raw) != ERROR_SUCCESS) {
        return 0;
    }
    UniqueKey key(raw);
    int count = 0;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        wchar_t display[256] = {};
        DWORD size = sizeof display - sizeof(wchar_t);
        if (RegGetValueW(key.get(), name, L"DisplayName", RRF_RT_REG_SZ, nullptr, display, &size) == ERROR_SUCCESS &&
            std::wstring(display) == L"Nelto") {
            ++count;
        }
    }
    return count;
}

class MsiPackage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"NELTO_MSI_OLD", "NELTO_MSI_NEW", "NELTO_MSI_LATEST", "NELTO_MSI_UPGRADE_CODE", "NELTO_MSI_LOGS"}) {
            ASSERT_FALSE(Env(name).empty()) << name << " is not set: run the test through msi_package_test.sh";
        }
        hostDir = host / "Httpd\\";
        const std::string bin = ProgramFolder();
        ASSERT_TRUE(ForceDirectories(hostDir));
        ASSERT_TRUE(CopyFileW(Widen(bin + "Httpd.exe").c_str(), Widen(hostDir + "Httpd.exe").c_str(), FALSE));
        InstallStandInClient(client);
    }

    // msiexec with a verbose log named after the step; its exit code.
    unsigned long Msiexec(const std::string& arguments, const std::string& step) {
        const std::string log = FromUnix(Env("NELTO_MSI_LOGS")) + "\\" + step + ".log";
        const ProcessResult result = RunProcess("msiexec.exe " + arguments + " /qn /l*v \"" + log + "\"");
        return result.exitCode;
    }
    std::string Installed(const std::string& name) const {
        if (name == "qanuVomd.exe") return assistantDir + name;
        if (name == "com.tarvesk.httpd.nelto.dll") return hostDir + "bundles\\" + name;
        return hostDir + name;
    }
    // The stand-in host with the installed plug-in loaded, on a port.
    RunningProgram StartHost(int port) {
        return RunningProgram("\"" + hostDir + "Httpd.exe\" \"" + Installed("com.tarvesk.httpd.nelto.dll") + "\" " +
                                  std::to_string(port),
                              hostDir, "Local\\NeltoHostStop-" + std::to_string(port));
    }
    // The host asked for the client's companies.
    HttpReply GetCompanyInfos() {
        const int port = FreePort();
        RunningProgram running = StartHost(port);
        HttpReply reply = HttpPost(port, "/nelto/rezaManager/getCompanyInfos",
                                   Json{{"rezaPath", {{"path", client}, {"nsrsbh", "91330106MA2CF7KX3T"}}}}.dump());
        EXPECT_EQ(running.Stop(), 0u);
        return reply;
    }

    const std::vector<std::string> shipped{"Httpd.Nelto.exe", "com.tarvesk.httpd.nelto.dll", "NeltoCheck.exe",
                                           "qanuVomd.exe"};
    // The default assistant folder of the package.
    const std::string assistantDir = SystemDriveRoot() + "Tarvesk\\qanuVomd\\";
    ScratchFolder host;
    ScratchFolder clients;
    std::string hostDir;
    const std::string client = clients / "Kv Portal\\";
};

TEST_F(MsiPackage, InstallsUpgradesInPlaceAndRemovesWhatItInstalled) {
    const std::string bin = ProgramFolder();
    const std::string upgradeCode = Env("NELTO_MSI_UPGRADE_CODE");
    // The maker's common configuration with the debug switch on: request folders stay.
    WriteKvConfig("[system]\r\ndebugswitch=1\r\n");
    const std::string kvConfig = ReadBytes(KvConfigFileName());
    const Snapshot hostBefore = Files(hostDir);
    const Snapshot clientBefore = Files(client);
    ASSERT_TRUE(RelatedProducts(upgradeCode).empty());

    // A silent install with the host folder and the usage server given (here the stand-in
    // collector), the assistant's folder by default.
    ASSERT_EQ(UsageServer(), std::nullopt);
    const int collectorPort = FreePort();
    const std::string usageServer = "127.0.0.1:" + std::to_string(collectorPort);
    ASSERT_EQ(Msiexec("/i \"" + FromUnix(Env("NELTO_MSI_OLD")) + "\" HOSTDIR=\"" + WithoutBackslash(hostDir) +
                          "\" USAGESERVER=" + usageServer,
                      "install"),
              0u);
    EXPECT_EQ(UsageServer(), usageServer);
    for (const std::string& name : shipped) {
        EXPECT_EQ(ReadBytes(Installed(name)), ReadBytes(bin + name)) << name;
    }
    for (const std::string& name : shipped) {
        EXPECT_EQ(VersionText(Installed(name), "CompanyName"), "Tarvesk") << name;
        EXPECT_EQ(VersionText(Installed(name), "ProductName"), "Nelto") << name;
        EXPECT_EQ(VersionText(Installed(name), "FileVersion"), Env("NELTO_MSI_OLD_VERSION") + ".0") << name;
    }
    EXPECT_EQ(RunValue(), "\"" + assistantDir + "qanuVomd.exe\" hide");
    EXPECT_TRUE(WaitForProcess(Installed("qanuVomd.exe"))) << "the install did not start the assistant";
    {
        const auto products = RelatedProducts(upgradeCode);
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products.begin()->second, Env("NELTO_MSI_OLD_VERSION"));
    }

    {
        // The installed plug-in posts its usage record there.
        ScratchFolder posts;
        RunningProgram collector("\"" + ProgramFolder() + "collector.exe\" " + std::to_string(collectorPort) + " \"" +
                                     (posts / "posts.log") + "\"",
                                 posts.path(), "Local\\NeltoCollectorStop-" + std::to_string(collectorPort));
        // The record goes out on a thread of the host's process after the answer: the host runs
        // until it has arrived.
        const int port = FreePort();
        RunningProgram running = StartHost(port);
        const HttpReply reply = HttpPost(port, "/nelto/rezaManager/getCompanyInfos",
                                         Json{{"rezaPath", {{"path", client}, {"nsrsbh", "91330106MA2CF7KX3T"}}}}.dump());
        ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
        EXPECT_EQ(reply.json["data"]["companyList"].size(), 3u) << reply.body;
        std::string recorded;
        for (int i = 0; i < 200 && recorded.empty(); ++i) {
            Sleep(50);
            recorded = ReadBytes(posts / "posts.log");
        }
        EXPECT_EQ(running.Stop(), 0u);
        const Json record = Json::parse(recorded.substr(0, recorded.find('\n')), nullptr, false);
        EXPECT_EQ(JsonText(record, "mark"), "nelto/rezaManager/getCompanyInfos") << recorded;
        EXPECT_EQ(collector.Stop(), 0u);
    }

    EXPECT_EQ(RememberedHostDir(), hostDir);

    // The installed check sees the installed host, plug-in and worker, and the host serving them.
    {
        const int port = FreePort();
        RunningProgram running = StartHost(port);
        const ProcessResult check =
            RunProcess("\"" + Installed("NeltoCheck.exe") + "\" --json --port " + std::to_string(port), hostDir);
        const Json report = Json::parse(check.output, nullptr, false);
        ASSERT_TRUE(report.is_object()) << check.output;
        EXPECT_EQ(report["links"][0]["link"], "本地服务与插件");
        EXPECT_EQ(report["links"][0]["verdict"], "正常") << report["links"][0].dump(2);
        EXPECT_EQ(report["links"][2]["verdict"], "正常") << report["links"][2].dump(2);  // the worker's trial
        EXPECT_EQ(running.Stop(), 0u);
    }

    // The higher version on top, without the folders on the command line: it finds the installed
    // ones. The installed files are spoilt first: the upgrade must put the package's files there.
    EndProcesses(Installed("qanuVomd.exe"));
    for (const std::string& name : shipped) WriteBytes(Installed(name), "spoilt");
    ASSERT_EQ(Msiexec("/i \"" + FromUnix(Env("NELTO_MSI_NEW")) + "\"", "upgrade"), 0u);
    const auto products = RelatedProducts(upgradeCode);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products.begin()->second, Env("NELTO_MSI_NEW_VERSION"));
    EXPECT_EQ(InstalledProgramsEntries(), 1);
    for (const std::string& name : shipped) {
        EXPECT_EQ(ReadBytes(Installed(name)), ReadBytes(bin + name)) << name;
    }
    EXPECT_EQ(RememberedHostDir(), hostDir);
    EXPECT_EQ(UsageServer(), usageServer) << "an upgrade that names no server keeps the installed one";
    EXPECT_TRUE(WaitForProcess(Installed("qanuVomd.exe"))) << "the upgrade did not start the assistant";
    EXPECT_EQ(GetCompanyInfos().json["code"], "00000000");

    // The older package over the newer one is refused (a launch condition: 1603) and changes nothing.
    EXPECT_EQ(Msiexec("/i \"" + FromUnix(Env("NELTO_MSI_OLD")) + "\"", "downgrade"), 1603u);
    EXPECT_EQ(RelatedProducts(upgradeCode), products);

    // Another upgrade while the host has the plug-in loaded and the assistant runs. Windows
    // Installer replaces such files at the next restart and answers 3010; Wine's answers 0 and
    // leaves them as they are. Either way it does not fail half-way.
    {
        const int port = FreePort();
        RunningProgram running = StartHost(port);
        const unsigned long inUse = Msiexec(
            "/i \"" + FromUnix(Env("NELTO_MSI_LATEST")) + "\" USAGESERVER=https://collect.tarvesk.com:8443",
            "upgrade-in-use");
        EXPECT_TRUE(inUse == 0 || inUse == kRebootRequired) << inUse;
        EXPECT_EQ(running.Stop(), 0u);
    }
    EXPECT_EQ(UsageServer(), "https://collect.tarvesk.com:8443") << "a server given on the command line replaces it";
    {
        const auto latest = RelatedProducts(upgradeCode);
        ASSERT_EQ(latest.size(), 1u);
        EXPECT_EQ(latest.begin()->second, Env("NELTO_MSI_LATEST_VERSION"));
        EXPECT_EQ(InstalledProgramsEntries(), 1);
    }

    // Removal: what the package installed goes, everything else stays (the host, the client, the
    // exchange file, request folders and logs the running system wrote, the common configuration).
    // The assistant is ended first: Windows would remove its file at the next restart (3010), Wine
    // cannot delete a running program's file and leaves it, answering 0.
    EXPECT_TRUE(WaitForProcess(Installed("qanuVomd.exe")));
    EndProcesses(Installed("qanuVomd.exe"));
    Snapshot hostRunning = Files(hostDir);
    for (const char* name : {"Httpd.Nelto.exe", "NeltoCheck.exe", "bundles\\com.tarvesk.httpd.nelto.dll"}) {
        EXPECT_EQ(hostRunning.erase(name), 1u) << name;
    }
    const Snapshot clientRunning = Files(client);
    ASSERT_EQ(Msiexec("/x \"" + FromUnix(Env("NELTO_MSI_LATEST")) + "\"", "remove"), 0u);
    for (const std::string& name : shipped) {
        EXPECT_FALSE(FileExists(Installed(name))) << name;
    }
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_EQ(RememberedHostDir(), std::nullopt);
    EXPECT_EQ(UsageServer(), std::nullopt);
    EXPECT_TRUE(RelatedProducts(upgradeCode).empty());
    EXPECT_EQ(InstalledProgramsEntries(), 0);
    EXPECT_EQ(Files(hostDir), hostRunning);
    EXPECT_EQ(Files(client), clientRunning);
    EXPECT_EQ(ReadBytes(KvConfigFileName()), kvConfig);
    // What the host and the client had before the install is all still there, unchanged.
    for (const auto& [name, digest] : hostBefore) EXPECT_EQ(hostRunning[name], digest) << name;
    EXPECT_EQ(hostRunning.count("NeltoParam.ini"), 1u);
    for (const auto& [name, digest] : clientBefore) EXPECT_EQ(clientRunning.count(name), 1u) << name;
}

}  // namespace
}  // namespace nelto::test
