// client_install.exe <scenario.json> <client folder>
//
// Lays out a complete stand-in withholding client in <client folder> from a scenario file
// (UTF-8 JSON; see README.md beside this file for its keys): the client programs and the
// interface library copied from the installer's own folder, the enciphered component list and
// database configuration, the INI files, the SQLite database seeded with the scenario's
// companies, and optionally the registry value and the maker's company file that point to it.
// Exit code 0 on success, 1 on a usage error, 2 when the installation failed.

#include <windows.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "testbed/client/generated_employees.h"
#include "testbed/client/sqlite_db.h"
#include "worker/invoker/client_contract.h"
#include "worker/cipher/framed_cipher.h"
#include "worker/invoker/invoker_rules.h"

namespace {

using nelto::Json;

// Relative to the client folder; DatabasePath falls back to it when the scenario's "databasePath"
// is empty or absent.
constexpr char kDefaultDatabase[] = "AppModules\\RODUD\\AppComs\\DB\\RODUD.db";
// InstallLibrary writes the scenario's "scenario" object here, and deletes the file when that
// object is not given, so reinstalling into the same folder does not keep an earlier scenario.
constexpr char kScenarioFile[] = "AppModules\\RODUD\\REZAInterface.scenario.json";
// Its presence makes the library fault in DllMain when it is loaded.
constexpr char kCrashOnLoadFile[] = "AppModules\\RODUD\\REZAInterface.crashonload";
// Opened under HKEY_CURRENT_USER by WriteRegistry when a registry place gives no "key" of its own.
constexpr char kDefaultRegistryKey[] = "SOFTWARE\\Tarvesk\\KvPortal3.0";

// Library builds beside the installer, by variant.
constexpr char kLibrary[] = "REZAInterface.dll";
// This build lacks exactly the one export named below, so it is the only name "missingExports"
// accepts.
constexpr char kLibraryNoExports[] = "REZAInterface_noexports.dll";
constexpr char kLibraryNoExportsLacks[] = "getCompanyInfos";
// Installed instead of the normal build when "missingDependency" is true.
constexpr char kLibraryDepend[] = "REZAInterface_depend.dll";

// ASCII-only lowering plus turning '/' into '\', so omit entries and paths compare regardless of
// case and separator. For example, "AppModules/RODUD/X.ini" becomes "appmodules\rodud\x.ini".
// Bytes of 0x80 and above, such as UTF-8 sequences, pass through unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return text;
}

// Escapes the four listed characters; the result is placed only in element content (VERSION,
// LOCALDB, DATASOURCE).
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Stopping at length 3 keeps a drive root intact: "C:\" stays as it is, while "D:\client\\"
// becomes "D:\client".
std::string WithoutTrailingBackslash(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// Default TIME value for WriteCommonIni, formatted as "yyyy-mm-dd hh:mm:ss" with zero padding.
std::string LocalTimeText() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

std::string ReadFileBytes(const std::string& path) {
    // The UTF-8 path is widened before opening, so paths with non-ANSI characters can be read; the
    // bytes are returned raw, without any conversion.
    std::ifstream in(nelto::Widen(path).c_str(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the scenario, the client folder (always ending in a backslash), the folder of the running
// executable and the lowered omit list. Run writes every part of the installation in one pass.
// Each Write and Copy first checks Wanted, and any failure throws, which stops the run.
class Installer {
public:
    // source_ is the folder of the running executable, and every Copy takes its files from there.
    // Omit entries are lowered once here so that Wanted can compare them with Lower(path);
    // non-string items are ignored.
    Installer(Json scenario, std::string client)
        : scenario_(std::move(scenario)),
          client_(std::move(client)),
          source_(nelto::ExtractFilePath(nelto::ModuleFileName(nullptr))) {
        if (const Json* omit = nelto::JsonFind(scenario_, "omit"); omit && omit->is_array()) {
            for (const Json& item : *omit) {
                if (item.is_string()) omit_.push_back(Lower(item.get<std::string>()));
            }
        }
    }

    // The order matters in two places. The folder is created first. The database path is resolved
    // before its configuration is written, because the configuration embeds that path. The
    // database is built only if that path is not omitted.
    void Run() {
        if (!nelto::ForceDirectories(client_)) throw std::runtime_error("cannot create " + client_);
        // Each program keeps its own file name in the client folder.
        for (const char* program : {"DeZazevozor.exe", "KvEvenue_SH.exe", "Tarveskbgup.exe"}) {
            Copy(program, program);
        }
        InstallLibrary();
        // Either build is installed under the single name "DBManager.dll".
        Copy(nelto::JsonBool(scenario_, "dbManagerNoExport") ? "DBManager_noexports.dll" : "DBManager.dll",
             "DBManager.dll");
        // Written only when the key holds an object; otherwise no file is written and none is
        // removed.
        if (const Json* db = nelto::JsonFind(scenario_, "dbManagerScenario"); db && db->is_object()) {
            Write("DBManager.scenario.json", db->dump());
        }
        WriteComponentList();
        WriteStaticConfig();
        WriteUserConfig();
        const std::string database = DatabasePath();
        WriteDatabaseConfig(database);
        // The database path is absolute, but Wanted strips the client folder prefix first. A
        // default database can therefore be omitted by its relative name, while one outside the
        // client folder must be listed in full.
        if (Wanted(database)) CreateDatabase(database);
        // An array gives several places, each written in turn. Any other value leads to a single
        // write with the defaults or its object fields, but only when JsonBool reads it as true.
        if (const Json* r = nelto::JsonFind(scenario_, "registry"); r && r->is_array()) {
            for (const Json& place : *r) WriteRegistry(place);
        } else if (r && nelto::JsonBool(scenario_, "registry")) {
            WriteRegistry(*r);
        }
        if (nelto::JsonBool(scenario_, "commonIni")) WriteCommonIni();
        if (nelto::JsonBool(scenario_, "qvCompany")) WriteQVCompany();
        if (nelto::JsonBool(scenario_, "updateAgent")) Copy("KvUpdateAgent.dll", "KvUpdateAgent.dll");
    }

private:
    // A path relative to the client folder (or absolute) that the scenario does not omit.
    bool Wanted(const std::string& path) const {
        // For example, with client_ "C:\Client\" and path "C:\client\AppModules\X.db", the
        // relative form is "appmodules\x.db". Paths that are already relative stay as they are.
        // Only an exact entry matches, so omitting a folder does not omit the files inside it.
        std::string relative = Lower(path);
        const std::string base = Lower(client_);
        if (relative.rfind(base, 0) == 0) relative = relative.substr(base.size());
        for (const std::string& omitted : omit_) {
            if (omitted == relative) return false;
        }
        return true;
    }

    // Plain concatenation; this relies on client_ ending with a backslash, which wmain guarantees.
    std::string Full(const std::string& relative) const { return client_ + relative; }

    // Creates every missing parent folder of the target; a path with no folder part needs nothing.
    void Prepare(const std::string& full) const {
        const std::string folder = nelto::ExtractFilePath(full);
        if (!folder.empty() && !nelto::ForceDirectories(folder)) {
            throw std::runtime_error("cannot create " + folder);
        }
    }

    // Omitted files are skipped without notice. An existing file is truncated. A stream that
    // failed to open also fails the flush, so both cases throw.
    void Write(const std::string& relative, const std::string& bytes) const {
        if (!Wanted(relative)) return;
        const std::string full = Full(relative);
        Prepare(full);
        std::ofstream out(nelto::Widen(full).c_str(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + full);
    }

    // The omit check uses the destination name, not the source name. An existing destination is
    // overwritten (bFailIfExists is FALSE), and a failure reports the Win32 error code.
    void Copy(const std::string& sourceName, const std::string& relative) const {
        if (!Wanted(relative)) return;
        const std::string from = source_ + sourceName;
        const std::string to = Full(relative);
        Prepare(to);
        if (!CopyFileW(nelto::Widen(from).c_str(), nelto::Widen(to).c_str(), FALSE)) {
            throw std::runtime_error("cannot copy " + from + " to " + to + " (error " +
                                     std::to_string(GetLastError()) + ")");
        }
    }

    // Exactly one library variant is installed, chosen in this order: "corruptLibrary", then
    // "missingExports", then "missingDependency", then the normal build. A corrupt library
    // therefore overrides the other two keys without any check.
    void InstallLibrary() const {
        const std::string relative = nelto::client::kInterfaceLibrary;
        std::vector<std::string> missing;
        if (const Json* list = nelto::JsonFind(scenario_, "missingExports");
            list && list->is_array()) {
            for (const Json& item : *list) {
                if (item.is_string()) missing.push_back(item.get<std::string>());
            }
        }
        const bool dependency = nelto::JsonBool(scenario_, "missingDependency");
        if (nelto::JsonBool(scenario_, "corruptLibrary")) {
            // A text line followed by 512 filler bytes, so the file cannot be loaded as a Windows
            // image.
            Write(relative, std::string("This is not a Windows library.\r\n") +
                                std::string(512, '\x5A'));
        } else if (!missing.empty()) {
            // Every listed name must be the one export that the no-exports build lacks. For
            // example, ["getCompanyInfos"] passes, while ["foo"] throws before anything is copied.
            for (const std::string& name : missing) {
                if (name != kLibraryNoExportsLacks) {
                    throw std::runtime_error("missingExports: only \"" +
                                             std::string(kLibraryNoExportsLacks) +
                                             "\" can be left out, not \"" + name + "\"");
                }
            }
            // The two variants are separate builds, so no single file has both properties.
            if (dependency) {
                throw std::runtime_error("missingExports and missingDependency do not combine");
            }
            Copy(kLibraryNoExports, relative);
        } else if (dependency) {
            Copy(kLibraryDepend, relative);
        } else {
            Copy(kLibrary, relative);
        }
        // The marker is created on request and otherwise deleted, so it does not survive a
        // reinstall. A failed deletion is ignored.
        const std::string crashMarker = Full(kCrashOnLoadFile);
        if (nelto::JsonBool(scenario_, "crashOnLoad")) {
            Write(kCrashOnLoadFile, "fault in DllMain\r\n");
        } else if (nelto::FileExists(crashMarker)) {
            (void)nelto::DeleteFileUtf8(crashMarker);
        }
        const std::string scenarioPath = Full(kScenarioFile);
        if (const Json* steer = nelto::JsonFind(scenario_, "scenario"); steer && steer->is_object()) {
            // Indented by two spaces with non-ASCII characters kept as they are; invalid UTF-8 is
            // replaced rather than making dump throw.
            Write(kScenarioFile, steer->dump(2, ' ', false, Json::error_handler_t::replace));
        } else if (nelto::FileExists(scenarioPath)) {
            (void)nelto::DeleteFileUtf8(scenarioPath);
        }
    }

    void WriteComponentList() const {
        // The default applies only when the key is absent; a "version" given as an empty string
        // stays empty.
        std::string version = nelto::JsonText(scenario_, "version");
        if (!scenario_.contains("version")) version = "V3.0.027";
        // Converted to the ANSI code page with ToAnsi, then enciphered as framed text with the
        // client file key, in the same way as the database configuration.
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<APPCOMS>\r\n"
            "\t<APPNAME>自然人电子税务局（扣缴端）</APPNAME>\r\n"
            "\t<VERSION>" + XmlEscape(version) + "</VERSION>\r\n"
            "\t<MODULES>\r\n\t\t<MODULE>RODUD</MODULE>\r\n\t</MODULES>\r\n</APPCOMS>\r\n";
        Write(nelto::client::kComponentList,
              nelto::EncryptFramedText(nelto::ToAnsi(xml), nelto::kClientFileKey));
    }

    void WriteStaticConfig() const {
        // Same rule as the version: the default applies only when the key is absent.
        // "execDeviceType" has no default and is written empty when it is missing.
        std::string area = nelto::JsonText(scenario_, "areaCode");
        if (!scenario_.contains("areaCode")) area = "44";
        Write(nelto::client::kStaticConfig,
              nelto::ToAnsi("[StaticInfo]\r\nEXECDEVICETYPE=" + nelto::JsonText(scenario_, "execDeviceType") +
                            "\r\nareaCode=" + area +
                            "\r\nInnerVerType=1\r\n"));
    }

    // A missing or non-array value yields a static empty array, so callers loop without checks;
    // the reference stays valid for the life of the program.
    const Json& Companies() const {
        static const Json none = Json::array();
        const Json* list = nelto::JsonFind(scenario_, "companies");
        return list && list->is_array() ? *list : none;
    }

    // One section per company, named by its nsrsbh, with PayTaxModel defaulting when it is empty.
    // With no companies, an empty file is still written. Repeated ids give repeated sections.
    void WriteUserConfig() const {
        std::string ini;
        for (const Json& company : Companies()) {
            std::string model = nelto::JsonText(company, "payTaxModel");
            if (model.empty()) model = "SFXY";
            ini += "[" + nelto::JsonText(company, "nsrsbh") + "]\r\nPayTaxModel=" + model + "\r\n";
        }
        Write(nelto::client::kClientUserConfig, nelto::ToAnsi(ini));
    }

    // A second character ':' (a drive) or a leading "\\" (a UNC share) marks an absolute path,
    // which is returned unchanged. For example, "D:\db\x.db" stays as it is, while "data\x.db"
    // becomes client_ + "data\x.db". The size check guards the given[1] read.
    std::string DatabasePath() const {
        const std::string given = nelto::JsonText(scenario_, "databasePath");
        if (given.empty()) return Full(kDefaultDatabase);
        if (given.size() > 1 && (given[1] == ':' || given.rfind("\\\\", 0) == 0)) return given;
        return Full(given);
    }

    void WriteDatabaseConfig(const std::string& database) const {
        // Escaped once and used twice, for LOCALDB and for DATASOURCE; each nesting level is
        // indented by eight more spaces.
        const std::string path = XmlEscape(database);
        const std::string t1 = "        ", t2 = t1 + t1, t3 = t2 + t1, t4 = t3 + t1;
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n"
            "<DBCONFIG>\r\n" +
            t1 + "<DATABASES>\r\n" +
            t2 + "<DATABASE>\r\n" +
            t3 + "<DISPLAY>扣缴客户端本地数据库</DISPLAY>\r\n" +
            t3 + "<NAME>RODUDMainCon</NAME>\r\n" +
            t3 + "<ENABLE>1</ENABLE>\r\n" +
            t3 + "<DBTYPE>SQLITE</DBTYPE>\r\n" +
            t3 + "<CONTYPE>0</CONTYPE>\r\n" +
            t3 + "<COMMENT/>\r\n" +
            t3 + "<LOCALDB>" + path + "</LOCALDB>\r\n" +
            t3 + "<CONSTR/>\r\n" +
            t3 + "<DETAILS>\r\n" +
            t4 + "<PROVIDER>SQLITE</PROVIDER>\r\n" +
            t4 + "<DATASOURCE>" + path + "</DATASOURCE>\r\n" +
            t4 + "<PERSIST_SECURITY_INFO>False</PERSIST_SECURITY_INFO>\r\n" +
            t4 + "<USERID/>\r\n" +
            t4 + "<JET_OLEDB_PASSWORD/>\r\n" +
            t4 + "<MODE/>\r\n" +
            t4 + "<PASSWORD/>\r\n" +
            t3 + "</DETAILS>\r\n" +
            t2 + "</DATABASE>\r\n" +
            t1 + "</DATABASES>\r\n" +
            t1 + "<DATABACKUP_PATH/>\r\n" +
            t1 + "<DATABACKUP_LOG/>\r\n"
            "</DBCONFIG>\r\n";
        Write(nelto::client::kDatabaseConfig,
              nelto::EncryptFramedText(nelto::ToAnsi(xml), nelto::kClientFileKey));
    }

    // The database is always built from scratch: an existing file is deleted, and failing to
    // delete it throws. The schema is created first. All rows then go in under one BEGIN/COMMIT,
    // so the up to ten million generated employees of a company are not each committed separately.
    void CreateDatabase(const std::string& path) const {
        Prepare(path);
        if (nelto::FileExists(path) && !nelto::DeleteFileUtf8(path)) {
            throw std::runtime_error("cannot replace " + path);
        }
        nelto::stub::SqliteDb db(path, true);
        db.Exec(
            "CREATE TABLE KJYWRXXB (KJYWRID INTEGER PRIMARY KEY, KJYWRBM TEXT, KJYWRMC TEXT, "
            "DJXH TEXT, ZGSWJG TEXT, ZGSWJGMC TEXT, CWFZR TEXT, FRDB TEXT, DZ TEXT, YZBM TEXT, "
            "DH TEXT, DZXX TEXT, DJZCLX TEXT, JJLXMC TEXT, HY TEXT, HYMC TEXT, ZGSWSKFJ_DM TEXT, "
            "ZGSWSKFJ_MC TEXT, KZZTDJLX_DM TEXT, KZZTDJLX_MC TEXT, DJRQ TEXT, JDXZDM TEXT);"
            "CREATE TABLE KJYWRXXBMFB (KJYWRBM TEXT, KJYWRID INTEGER, YXBZ TEXT);"
            "CREATE TABLE SBZB (SBID INTEGER PRIMARY KEY, KJYWRID INTEGER, SBSJ TEXT, SDYF TEXT, "
            "NSRS INTEGER, SJYNSE REAL, SBBZ INTEGER, BBLB TEXT);"
            "CREATE TABLE ZCGZXJMXB (MXID INTEGER PRIMARY KEY, KJYWRID INTEGER, RYID INTEGER, "
            "SDYF TEXT, SDXM TEXT, SRE REAL);"
            "CREATE TABLE RYXXB (RYID INTEGER PRIMARY KEY, KJYWRID INTEGER, XM TEXT, ZZLX TEXT, "
            "ZZHM TEXT, RYZT TEXT, SFGY TEXT DEFAULT '1');"
            "CREATE INDEX RYXXB_KEY ON RYXXB (KJYWRID, ZZLX, ZZHM);"
            "CREATE INDEX RYXXB_NUMBER ON RYXXB (KJYWRID, ZZHM);"
            "CREATE INDEX ZCGZXJMXB_MONTH ON ZCGZXJMXB (KJYWRID, SDYF, SDXM);"
            "CREATE INDEX ZCGZXJMXB_PERSON ON ZCGZXJMXB (KJYWRID, RYID, SDYF, SDXM);");
        db.Exec("BEGIN");
        // Scenario key -> column of KJYWRXXB, in column order after KJYWRID.
        static const std::pair<const char*, const char*> columns[] = {
            {"nsrsbh", "KJYWRBM"},         {"kjywrmc", "KJYWRMC"},
            {"djxh", "DJXH"},              {"zgswjg", "ZGSWJG"},
            {"zgswjgmc", "ZGSWJGMC"},      {"cwfzr", "CWFZR"},
            {"fddbr", "FRDB"},             {"address", "DZ"},
            {"yzbm", "YZBM"},              {"lxdh", "DH"},
            {"dzyx", "DZXX"},              {"jjlx", "DJZCLX"},
            {"jjlxmc", "JJLXMC"},          {"hy", "HY"},
            {"hymc", "HYMC"},              {"zgswskfj_dm", "ZGSWSKFJ_DM"},
            {"zgswskfj_mc", "ZGSWSKFJ_MC"}, {"kzztdjlx_dm", "KZZTDJLX_DM"},
            {"kzztdjlx_mc", "KZZTDJLX_MC"}, {"djrq", "DJRQ"},
            {"jdxzdm", "JDXZDM"},
        };
        // Produces "KJYWRID,KJYWRBM,...,JDXZDM" and "?1,?2,...,?22": KJYWRID plus the 21 mapped
        // columns, numbered in table order.
        std::string names = "KJYWRID", marks = "?1";
        int n = 1;
        for (const auto& [key, column] : columns) {
            names += std::string(",") + column;
            marks += ",?" + std::to_string(++n);
        }
        // Each statement is prepared once and reused for every row, with its parameters bound
        // again before each Run.
        auto company = db.Prepare("INSERT INTO KJYWRXXB (" + names + ") VALUES (" + marks + ")");
        auto registration =
            db.Prepare("INSERT INTO KJYWRXXBMFB (KJYWRBM, KJYWRID, YXBZ) VALUES (?1, ?2, ?3)");
        auto person = db.Prepare(
            "INSERT INTO RYXXB (KJYWRID, XM, ZZLX, ZZHM, RYZT, SFGY) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        // Finds the lowest RYID with that number within the company. Explicit employees are
        // inserted before generated ones, so an explicit employee wins when a number repeats.
        auto personByNumber = db.Prepare(
            "SELECT RYID FROM RYXXB WHERE KJYWRID = ?1 AND ZZHM = ?2 ORDER BY RYID LIMIT 1");
        auto declaration = db.Prepare(
            "INSERT INTO SBZB (KJYWRID, SBSJ, SDYF, NSRS, SJYNSE, SBBZ, BBLB) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        auto salary = db.Prepare(
            "INSERT INTO ZCGZXJMXB (KJYWRID, RYID, SDYF, SDXM, SRE) VALUES (?1, ?2, ?3, ?4, ?5)");
        // A company without "kjywrid" takes the previous id plus 1, starting from 1. For example,
        // given 5, absent, absent, the ids are 5, 6, 7; if the first id is absent, the sequence
        // starts at 1.
        std::int64_t next = 1;
        for (const Json& item : Companies()) {
            const std::int64_t id =
                item.contains("kjywrid") ? nelto::JsonInt(item, "kjywrid") : next;
            next = id + 1;
            company.Bind(1, id);
            int index = 1;
            // index follows placeholders ?2 to ?22 in the order of columns, and only keys present
            // in the company are bound.
            for (const auto& [key, column] : columns) {
                ++index;
                if (item.contains(key)) company.Bind(index, nelto::JsonText(item, key));
            }
            company.Run();
            // "1" is used only when the key is absent; an explicit empty string is kept.
            std::string valid = nelto::JsonText(item, "yxbz");
            if (!item.contains("yxbz")) valid = "1";
            registration.Bind(1, nelto::JsonText(item, "nsrsbh")).Bind(2, id).Bind(3, valid);
            registration.Run();
            // Explicit employees default to type "201", state "1" and SFGY "1" whenever these
            // fields are empty.
            for (const Json& e : List(item, "employees")) {
                std::string type = nelto::JsonText(e, "zzlx");
                std::string state = nelto::JsonText(e, "ryzt");
                std::string hired = nelto::JsonText(e, "hired");
                person.Bind(1, id).Bind(2, nelto::JsonText(e, "xm"))
                    .Bind(3, type.empty() ? "201" : type).Bind(4, nelto::JsonText(e, "zzhm"))
                    .Bind(5, state.empty() ? "1" : state).Bind(6, hired.empty() ? "1" : hired);
                person.Run();
            }
            const std::int64_t generated = nelto::JsonInt(item, "generatedEmployees");
            // Checked after the explicit employees are inserted. Out of range throws, which stops
            // the installation before COMMIT.
            if (generated < 0 || generated > nelto::stub::kMaxGeneratedEmployees) {
                throw std::runtime_error("generatedEmployees: from 0 to " +
                                         std::to_string(nelto::stub::kMaxGeneratedEmployees));
            }
            std::string generatedMonth = nelto::JsonText(item, "generatedSalaryMonth");
            // The default applies only when the key is absent. An explicit "" keeps the month
            // empty, so the generated employees get no salary rows.
            if (!item.contains("generatedSalaryMonth")) generatedMonth = "previousMonth";
            generatedMonth = Month(generatedMonth);
            for (int i = 0; i < static_cast<int>(generated); ++i) {
                person.Bind(1, id).Bind(2, nelto::stub::GeneratedEmployeeName(i)).Bind(3, "201")
                    .Bind(4, nelto::stub::GeneratedEmployeeNumber(i)).Bind(5, "1").Bind(6, "1");
                person.Run();
                // The employee row is still inserted when there is no month; only the salary row
                // is skipped.
                if (generatedMonth.empty()) continue;
                // LastInsertId is the RYID of the person just inserted. The salary uses item
                // "0101" and income 5000 + i % 1000; for example, i = 1234 gives 5234.
                salary.Bind(1, id).Bind(2, db.LastInsertId()).Bind(3, generatedMonth).Bind(4, "0101")
                    .BindDouble(5, nelto::stub::GeneratedSalary(i));
                salary.Run();
            }
            // "sbbz" defaults to 2 only when absent, while "bblb" defaults whenever it is empty.
            // sjynse passes through Number with a "0" in front, so "12.5" becomes "012.5", which
            // reads as 12.5, and any rejected text becomes "0", which reads as 0 instead of making
            // stod throw.
            for (const Json& d : List(item, "declarations")) {
                std::string bblb = nelto::JsonText(d, "bblb");
                declaration.Bind(1, id).Bind(2, nelto::JsonText(d, "sbsj"))
                    .Bind(3, Month(nelto::JsonText(d, "sdyf"))).Bind(4, nelto::JsonInt(d, "nsrs"))
                    .BindDouble(5, std::stod("0" + Number(nelto::JsonText(d, "sjynse"))))
                    .Bind(6, d.contains("sbbz") ? nelto::JsonInt(d, "sbbz") : std::int64_t{2})
                    .Bind(7, bblb.empty() ? "SB0603" : bblb);
                declaration.Run();
            }
            // Numbers are looked up among this company's employees already inserted, explicit and
            // generated alike, so a salary can refer to a generated employee. A number that
            // matches no employee throws.
            for (const Json& s : List(item, "salaries")) {
                std::string itemCode = nelto::JsonText(s, "sdxm");
                salary.Bind(1, id);
                // A row without "zzhm" belongs to no employee.
                if (const std::string number = nelto::JsonText(s, "zzhm"); !number.empty()) {
                    personByNumber.Bind(1, id).Bind(2, number);
                    if (!personByNumber.Step()) {
                        throw std::runtime_error("salary of " + number + ": no such employee of " +
                                                 nelto::JsonText(item, "nsrsbh"));
                    }
                    salary.Bind(2, personByNumber.Int(0));
                    // Resetting lets the same lookup statement run for the next salary row.
                    personByNumber.Reset();
                }
                salary.Bind(3, Month(nelto::JsonText(s, "sdyf")))
                    .Bind(4, itemCode.empty() ? "0101" : itemCode);
                // The income is bound only when "sre" is given.
                if (s.contains("sre")) {
                    salary.BindDouble(5, std::stod("0" + Number(nelto::JsonText(s, "sre"))));
                }
                salary.Run();
            }
        }
        db.Exec("COMMIT");
    }

    // Same fallback as Companies, applied to nested arrays inside a company.
    static const Json& List(const Json& item, const char* key) {
        static const Json none = Json::array();
        const Json* list = nelto::JsonFind(item, key);
        return list && list->is_array() ? *list : none;
    }

    // A month "yyyymm" as given; "previousMonth" is the month before the day of installing.
    static std::string Month(const std::string& text) {
        // Any other text, including "" or text not in yyyymm form, is returned unchanged.
        if (text != "previousMonth") return text;
        SYSTEMTIME t;
        GetLocalTime(&t);
        return nelto::PreviousMonthText(t.wYear, t.wMonth);
    }

    // "12.5" stays, anything that is not a plain decimal becomes "" (read as 0).
    static std::string Number(const std::string& text) {
        // Only digits and dots pass, so "-5" or "1e3" becomes "", which callers read as 0.
        if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return {};
        return text;
    }

    // place: true, or {"key", "value"} with the defaults for what is missing.
    void WriteRegistry(const Json& place) const {
        // `true` uses both defaults. In an object, an empty or missing "key" or "value" also falls
        // back to its default.
        std::string key = kDefaultRegistryKey, value = "InstalledPath";
        if (place.is_object()) {
            if (!nelto::JsonText(place, "key").empty()) key = nelto::JsonText(place, "key");
            if (!nelto::JsonText(place, "value").empty()) value = nelto::JsonText(place, "value");
        }
        nelto::UniqueKey handle;
        // Creates the key if it is missing, and opens it with only KEY_SET_VALUE access.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, nelto::Widen(key).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, handle.put(), nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot create HKCU\\" + key);
        }
        // The folder is stored without its trailing backslash. The size counts the terminating
        // null and is given in bytes, as REG_SZ requires.
        const std::wstring data = nelto::Widen(WithoutTrailingBackslash(client_));
        if (RegSetValueExW(handle.get(), nelto::Widen(value).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) !=
            ERROR_SUCCESS) {
            throw std::runtime_error("cannot set HKCU\\" + key + " " + value);
        }
    }

    void WriteCommonIni() const {
        // Each company gives two entries in a shared file at the system drive root: under the
        // section, the installation key maps to the client folder, and under a section named by
        // the installation key, the taxpayer id maps to "TIME=<time>;".
        std::string section = "KvPortalPath_GS", time = LocalTimeText(), name;
        if (const Json* c = nelto::JsonFind(scenario_, "commonIni"); c && c->is_object()) {
            if (!nelto::JsonText(*c, "section").empty()) section = nelto::JsonText(*c, "section");
            if (!nelto::JsonText(*c, "time").empty()) time = nelto::JsonText(*c, "time");
            name = nelto::JsonText(*c, "name");
        }
        const std::string folder = nelto::SystemDriveRoot() + "Tarvesk\\Common\\";
        if (!nelto::ForceDirectories(folder)) throw std::runtime_error("cannot create " + folder);
        const std::wstring ini = nelto::Widen(folder + "RODUDCompany.ini");
        const std::wstring path = nelto::Widen(WithoutTrailingBackslash(client_));
        for (const Json& company : Companies()) {
            const std::wstring id = nelto::Widen(nelto::JsonText(company, "nsrsbh"));
            // The installation's key: its name, or by default the taxpayer id.
            const std::wstring installation = name.empty() ? id : nelto::Widen(name);
            const std::wstring entry = nelto::Widen("TIME=" + time + ";");
            if (!WritePrivateProfileStringW(nelto::Widen(section).c_str(), installation.c_str(),
                                            path.c_str(), ini.c_str()) ||
                !WritePrivateProfileStringW(installation.c_str(), id.c_str(), entry.c_str(), ini.c_str())) {
                throw std::runtime_error("cannot write " + nelto::Narrow(ini));
            }
        }
    }

    // Maps each company's nsrsbh to the client folder under NsrsbhRunPath. A repeated id keeps the
    // last value written.
    void WriteQVCompany() const {
        const std::string folder = nelto::SystemDriveRoot() + "Tarvesk\\Common\\";
        if (!nelto::ForceDirectories(folder)) throw std::runtime_error("cannot create " + folder);
        const std::wstring ini = nelto::Widen(folder + "QVCompany.ini");
        const std::wstring path = nelto::Widen(WithoutTrailingBackslash(client_));
        for (const Json& company : Companies()) {
            if (!WritePrivateProfileStringW(L"NsrsbhRunPath", nelto::Widen(nelto::JsonText(company, "nsrsbh")).c_str(),
                                            path.c_str(), ini.c_str())) {
                throw std::runtime_error("cannot write " + nelto::Narrow(ini));
            }
        }
    }

    Json scenario_;
    std::string client_;
    std::string source_;
    // Lowered omit entries, compared by Wanted against paths relative to the client folder.
    std::vector<std::string> omit_;
};

// Messages are held in UTF-8 and converted to the ANSI code page for the console.
void Print(FILE* stream, const std::string& utf8) {
    std::fputs(nelto::ToAnsi(utf8 + "\n").c_str(), stream);
}

}  // namespace

// Exit codes: 1 for wrong arguments, 2 for any exception during reading, parsing or installation,
// and 0 on success.
int wmain(int argc, wchar_t** argv) {
    try {
        if (argc != 3) {
            Print(stderr, "usage: client_install.exe <scenario.json> <client folder>");
            return 1;
        }
        const std::string scenarioPath = nelto::Narrow(argv[1]);
        std::string text = ReadFileBytes(scenarioPath);
        // Drops a UTF-8 byte order mark so the JSON parser starts at the first brace.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        const auto scenario = nelto::ParseJsonObject(text);
        if (!scenario) throw std::runtime_error(scenarioPath + " is not a JSON object");
        // "C:\client\" on a command line arrives as C:\client" (the backslash escapes the quote).
        std::wstring folder = argv[2];
        // For example, C:\client" becomes C:\client\, which restores the backslash that the
        // command line consumed.
        if (!folder.empty() && folder.back() == L'"') folder.back() = L'\\';
        wchar_t full[MAX_PATH * 2] = {};
        // GetFullPathNameW returns 0 on failure; a relative folder is resolved against the current
        // directory.
        if (!GetFullPathNameW(folder.c_str(), MAX_PATH * 2, full, nullptr)) {
            throw std::runtime_error("bad client folder " + nelto::Narrow(argv[2]));
        }
        // The trailing backslash added here is what Installer::Full and Wanted rely on when they
        // join and strip paths.
        const std::string client = nelto::IncludeTrailingBackslash(nelto::Narrow(full));
        Installer(*scenario, client).Run();
        Print(stdout, "installed " + client);
        return 0;
    } catch (const std::exception& e) {
        Print(stderr, std::string("client_install: ") + e.what());
        return 2;
    }
}
