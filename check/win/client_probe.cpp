// The withholding client's installations and the portable device, through the worker's own code.
// The parent side starts a scratch copy of this program per question (see probes.h); the child
// side answers with one JSON object on standard output.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/win/probes.h"
#include "common/json_util.h"
#include "common/utf.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"
#include "worker/invoker/client_contract.h"
#include "worker/database/db_manager.h"
#include "worker/dbc/dbc_service.h"
#include "worker/dbc/dbc_xml.h"
#include "worker/database/dbmanager_contract.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/device/key_value.h"
#include "worker/device/zrm_ext.h"

namespace nelto::check {
namespace {

constexpr DWORD kProbeWaitMs = 120000;

void WriteOut(const Json& answer) {
    const std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Lower(std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// The installations in the order met, each once (compared without case), with every place that
// named it.
class Installations {
public:
    void Add(const std::string& value, const std::string& source) {
        if (value.empty()) return;
        const std::string folder = IncludeTrailingBackslash(value);
        for (Json& known : list_) {
            if (Lower(known["folder"].get<std::string>()) != Lower(folder)) continue;
            if (std::find(known["sources"].begin(), known["sources"].end(), source) == known["sources"].end()) {
                known["sources"].push_back(source);
            }
            return;
        }
        list_.push_back(Json{{"folder", folder}, {"sources", Json::array({source})}});
    }
    const Json& List() const { return list_; }

private:
    Json list_ = Json::array();
};

Json LibraryJson(const LibraryFacts& library) {
    return Json{{"present", library.present},
                {"loaded", library.loaded},
                {"loadError", library.loadError},
                {"missingExports", library.missingExports}};
}

LibraryFacts LibraryFrom(const Json& json) {
    LibraryFacts library;
    library.present = json.value("present", false);
    library.loaded = json.value("loaded", false);
    library.loadError = json.value("loadError", "");
    if (const auto it = json.find("missingExports"); it != json.end() && it->is_array()) {
        for (const Json& name : *it) {
            if (name.is_string()) library.missingExports.push_back(name.get<std::string>());
        }
    }
    return library;
}

// The local databases the deciphered configuration names.
std::vector<std::string> DatabasePaths(const std::string& xml) {
    std::vector<std::string> paths;
    const ScopedComInit com;
    if (!com.usable()) return paths;
    UniqueCom<IXMLDOMDocument> document;
    std::optional<TXMLDBCONFIGType> root;
    LoadDBCONFIG(xml, document, root);
    if (!root) return paths;
    const std::optional<TXMLDATABASESType> databases = root->Get_DATABASES();
    if (!databases) return paths;
    for (std::size_t i = 0; i < databases->Count(); ++i) {
        const std::string path = databases->Get_Item(i).Get_LOCALDB();
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

std::string ThisProgram() { return ModuleFileName(nullptr); }

// Runs this program's scratch copy with the arguments; the JSON object it printed, or nothing
// with the reason.
std::optional<Json> AskChild(const std::string& arguments, std::string& error) {
    ScratchDir scratch;
    if (scratch.path().empty()) {
        error = "无法建立临时目录";
        return std::nullopt;
    }
    const std::string copy = scratch.path() + "NeltoCheck.exe";
    if (!CopyFileW(Widen(ThisProgram()).c_str(), Widen(copy).c_str(), TRUE)) {
        error = "无法复制检查程序到临时目录，系统错误 " + std::to_string(GetLastError());
        return std::nullopt;
    }
    const ChildRun run = RunChild("\"" + copy + "\" " + arguments, scratch.path(), kProbeWaitMs);
    if (!run.started) {
        error = "检查子进程无法启动，系统错误 " + std::to_string(run.error);
        return std::nullopt;
    }
    if (!run.ended) {
        error = "检查子进程在 " + std::to_string(kProbeWaitMs / 1000) + " 秒内没有结束（库的调用没有返回）";
        return std::nullopt;
    }
    const std::size_t start = run.output.find('{');
    std::optional<Json> answer = start == std::string::npos ? std::nullopt : ParseJsonObject(run.output.substr(start));
    if (!answer) {
        char code[16];
        wsprintfA(code, "%08lX", run.exitCode);
        error = std::string("检查子进程异常结束（退出代码 ") + code + "），多半是加载的库出错";
    }
    return answer;
}

// A command-line argument in double quotes; a trailing backslash is doubled, or it would escape
// the closing quote.
std::string Quote(const std::string& text) {
    return "\"" + text + (!text.empty() && text.back() == '\\' ? "\\" : "") + "\"";
}

}  // namespace

int RunLocateProbe(const std::string& serviceFolder) {
    Installations installations;
    try {
        const std::string companyIni = TDKDJInvoker::CompanyIniFile();
        if (FileExists(companyIni)) {
            for (const char* section : {"KvPortalPath_GS", "KvPortalPath_DS"}) {
                for (const std::string& key : IniSectionKeys(companyIni, section)) {
                    installations.Add(IniReadString(companyIni, section, key),
                                      std::string("企业文件 RODUDCompany.ini [") + section + "]");
                }
            }
        }
        const std::string qvIni = TDKDJInvoker::QVCompanyIniFile();
        if (FileExists(qvIni)) {
            for (const std::string& key : IniSectionKeys(qvIni, "NsrsbhRunPath")) {
                installations.Add(IniReadString(qvIni, "NsrsbhRunPath", key), "企业文件 QVCompany.ini");
            }
        }
        for (const RegistryPlace& place : RegistryPlacesFor("")) {
            std::string value;
            if (!RegistryReadString(HKEY_CURRENT_USER, place.key, place.value, value)) continue;
            if (value.empty() && *place.fallbackValue) (void)RegistryReadString(HKEY_CURRENT_USER, place.key, place.fallbackValue, value);
            installations.Add(value, "注册表");
        }
    } catch (const std::exception&) {
    }
    Json device = Json{{"library", ""}, {"loaded", false}, {"inserted", false}, {"appPath", ""}};
    try {
        TZRMExtInterface zrm(ZRMSearchPlaces{serviceFolder, SystemDriveRoot()});
        const std::string library = zrm.FindInstalledZRMApiLibrary();
        if (!library.empty()) {
            device["library"] = library;
            const bool inserted = zrm.GetZRMIsInsert() == 1;
            device["loaded"] = !zrm.LibraryPath().empty();
            device["inserted"] = inserted;
            DeviceBuffer buffer;
            if (inserted && zrm.GetZRMLocalAppPath(DeviceAppCode(""), buffer) == 0) {
                const std::string appPath = GetKeyValue(buffer.Text(), "AppPath");
                device["appPath"] = appPath;
                installations.Add(appPath, "安全U盾");
            }
        }
    } catch (const std::exception&) {
    }
    WriteOut(Json{{"installations", installations.List()}, {"device", device}});
    return 0;
}

int RunClientProbe(const std::string& folder) {
    ClientFacts facts;
    facts.folder = folder;
    Json companies = Json::array();
    Json databases = Json::array();
    try {
        Json request = Json::object();
        TDKDJInvoker invoker(request);
        invoker.ClientFolder = folder;
        facts.folderPresent = DirectoryExists(folder);
        facts.markPresent = FileExists(folder + client::kComponentList);
        if (facts.markPresent) facts.version = invoker.GetREZAVersion();
        facts.programPresent = FileExists(folder + client::kClientProgram);
        facts.interfaceLibrary.present = FileExists(folder + client::kInterfaceLibrary);
        if (facts.interfaceLibrary.present) {
            facts.interfaceLibrary.loaded = invoker.LoadInterfaceLibrary();
            if (!facts.interfaceLibrary.loaded) facts.interfaceLibrary.loadError = JsonText(invoker.Envelope(), "data.text");
            for (const char* name : client::kExportNames) {
                if (facts.interfaceLibrary.loaded && !GetProcAddress(invoker.InterfaceModule, name)) {
                    facts.interfaceLibrary.missingExports.push_back(name);
                }
            }
        }
        const std::string dbLibrary = folder + dbmanager::kLibrary;
        facts.databaseLibrary.present = FileExists(dbLibrary);
        if (facts.databaseLibrary.present) {
            facts.databaseLibrary.loaded = LoadDBManager(dbLibrary);
            if (!facts.databaseLibrary.loaded) facts.databaseLibrary.loadError = "无法加载，或缺少入口 NewDBService";
        }
        facts.probed = true;
        const std::string dbc = folder + client::kDatabaseConfig;
        facts.dbcPresent = FileExists(dbc);
        std::string bytes;
        if (facts.dbcPresent) {
            facts.dbcDeciphered = DecryptDBCToText(dbc, bytes, facts.dbcError) && !bytes.empty();
            if (facts.dbcDeciphered) {
                // The configuration holds the database's passwords: only the database paths leave it.
                for (const std::string& path : DatabasePaths(FromAnsi(bytes))) {
                    databases.push_back(Json{{"path", path}, {"present", FileExists(path)}});
                }
            } else if (facts.dbcError.empty()) {
                facts.dbcError = "内容为空";
            }
            std::fill(bytes.begin(), bytes.end(), '\0');
        }
        if (facts.interfaceLibrary.loaded && facts.databaseLibrary.loaded && facts.dbcDeciphered) {
            const std::optional<Json> list = GetCompanyList(request, folder);
            facts.companiesRead = list.has_value();
            if (list) {
                if (const Json* found = JsonFind(*list, "companyList"); found && found->is_array()) {
                    for (const Json& company : *found) {
                        companies.push_back(Json{{"taxId", JsonText(company, "nsrsbh")}, {"name", JsonText(company, "kjywrmc")}});
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        facts.probeError = e.what();
    }
    WriteOut(Json{{"folder", facts.folder},
                  {"folderPresent", facts.folderPresent},
                  {"markPresent", facts.markPresent},
                  {"version", facts.version},
                  {"programPresent", facts.programPresent},
                  {"interfaceLibrary", LibraryJson(facts.interfaceLibrary)},
                  {"databaseLibrary", LibraryJson(facts.databaseLibrary)},
                  {"probed", facts.probed},
                  {"probeError", facts.probeError},
                  {"dbcPresent", facts.dbcPresent},
                  {"dbcDeciphered", facts.dbcDeciphered},
                  {"dbcError", facts.dbcError},
                  {"databases", databases},
                  {"companiesRead", facts.companiesRead},
                  {"companies", companies}});
    return 0;
}

ClientProbe ProbeClients(const std::string& serviceFolder) {
    ClientProbe probe;
    std::string error;
    const std::optional<Json> located = AskChild("--probe-locate " + Quote(serviceFolder), error);
    if (!located) {
        probe.locateError = error;
        return probe;
    }
    const Json& device = (*located)["device"];
    probe.device.library = device.value("library", "");
    probe.device.libraryLoaded = device.value("loaded", false);
    probe.device.inserted = device.value("inserted", false);
    probe.device.appPath = device.value("appPath", "");
    for (const Json& installation : (*located)["installations"]) {
        ClientFacts facts;
        facts.folder = installation.value("folder", "");
        for (const Json& source : installation["sources"]) facts.sources.push_back(source.get<std::string>());
        // The folder text came from the registry or a file: only a local folder is looked at, as
        // the worker does.
        facts.folderPresent = DirectoryExists(facts.folder);
        if (facts.folderPresent) {
            std::string childError;
            if (const std::optional<Json> answer = AskChild("--probe-client " + Quote(facts.folder), childError)) {
                const Json& a = *answer;
                facts.markPresent = a.value("markPresent", false);
                facts.version = a.value("version", "");
                facts.programPresent = a.value("programPresent", false);
                facts.interfaceLibrary = LibraryFrom(a["interfaceLibrary"]);
                facts.databaseLibrary = LibraryFrom(a["databaseLibrary"]);
                facts.probed = a.value("probed", false);
                facts.probeError = a.value("probeError", "");
                facts.dbcPresent = a.value("dbcPresent", false);
                facts.dbcDeciphered = a.value("dbcDeciphered", false);
                facts.dbcError = a.value("dbcError", "");
                for (const Json& database : a["databases"]) {
                    facts.databases.push_back(DatabaseFacts{database.value("path", ""), database.value("present", false)});
                }
                facts.companiesRead = a.value("companiesRead", false);
                for (const Json& company : a["companies"]) {
                    facts.companies.push_back(CompanyFacts{company.value("taxId", ""), company.value("name", "")});
                }
            } else {
                facts.markPresent = FileExists(facts.folder + client::kComponentList);
                facts.programPresent = FileExists(facts.folder + client::kClientProgram);
                facts.interfaceLibrary.present = FileExists(facts.folder + client::kInterfaceLibrary);
                facts.databaseLibrary.present = FileExists(facts.folder + dbmanager::kLibrary);
                facts.dbcPresent = FileExists(facts.folder + client::kDatabaseConfig);
                facts.probeError = childError;
            }
        }
        probe.clients.push_back(std::move(facts));
    }
    return probe;
}

}  // namespace nelto::check
