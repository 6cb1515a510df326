#include "testbed/device/layout.h"

#include <windows.h>

#include <fstream>

#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto::standin {

namespace {

std::string BuiltFolder() { return ExtractFilePath(ModuleFileName(nullptr)); }

bool Copy(const std::string& builtName, const std::string& target) {
    if (!ForceDirectories(ExtractFilePath(target))) return false;
    // FALSE as the fail-if-exists flag makes the copy replace an existing target.
    return CopyFileW(Widen(BuiltFolder() + builtName).c_str(), Widen(target).c_str(), FALSE) != FALSE;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    if (!ForceDirectories(ExtractFilePath(path))) return false;
    std::ofstream out(Widen(path).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state after the write gives the result, so a failed open or a failed write both
    // return false.
    return static_cast<bool>(out);
}

// An ANSI INI file with one section of the object's text values, in the object's order.
std::string IniText(const char* section, const Json& values) {
    std::string text = std::string("[") + section + "]\r\n";
    for (const auto& [key, value] : values.items()) {
        // Non-string values are written as their JSON text: 3 becomes 3 and true becomes true. A
        // string is written without its quotes.
        text += key + "=" + (value.is_string() ? value.get<std::string>() : value.dump()) + "\r\n";
    }
    return ToAnsi(text);
}

// Escapes only &, < and ", enough for text inside double-quoted attributes; '>' and apostrophes
// pass unchanged.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// APPINFO.XML: a list of {"cpbm", "apppath"} objects (an attribute is left out when its key is),
// or a text written as it is (UTF-8).
std::string AppInfoText(const Json& appInfo) {
    // A string layout is written unchanged, byte for byte.
    if (appInfo.is_string()) return appInfo.get<std::string>();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n";
    for (const auto& app : appInfo) {
        text += "  <app";
        for (const char* key : {"cpbm", "apppath"}) {
            // A non-string attribute value throws and ends in "layout not usable". Example:
            // {"cpbm": "0335"} gives <app cpbm="0335"/>.
            if (app.contains(key)) text += std::string(" ") + key + "=\"" + XmlEscape(app[key].get<std::string>()) + "\"";
        }
        text += "/>\r\n";
    }
    return text + "</root>\r\n";
}

}  // namespace

std::string InstallDevice(const Json& layout, const std::string& rootIn) {
    try {
        // Normalised with a trailing backslash, so "X:" and "X:\" lead to the same paths.
        const std::string root = IncludeTrailingBackslash(rootIn);
        if (!ForceDirectories(root)) return "cannot create " + root;
        // The launcher, the static configuration and the storage files go under Zarmoly\, while
        // the API library places are relative to root.
        const std::string device = root + "Zarmoly\\";

        // Each entry is a path relative to root. The scenario and APPINFO.XML are written beside
        // each copy, so two entries give two full sets. Without the key, no library is copied.
        for (const auto& place : layout.value("apiLibrary", Json::array())) {
            const std::string target = root + place.get<std::string>();
            if (!Copy(kBuiltApiLibrary, target)) return "cannot copy the API library to " + target;
            const std::string folder = ExtractFilePath(target);
            if (layout.contains("device") &&
                !WriteFile(folder + "ZRMDevice.scenario.json", layout["device"].dump())) {
                return "cannot write the device scenario beside " + target;
            }
            if (layout.contains("appInfo") && !WriteFile(folder + "APPINFO.XML", AppInfoText(layout["appInfo"]))) {
                return "cannot write APPINFO.XML beside " + target;
            }
        }
        if (layout.value("launcher", false) && !Copy(kBuiltLauncher, device + "ZRMLauncher.exe")) {
            return "cannot copy the launcher";
        }
        if (layout.contains("staticCfg") &&
            !WriteFile(device + "ZRMStatic.cfg", IniText("ZRMInfo", layout["staticCfg"]))) {
            return "cannot write ZRMStatic.cfg";
        }
        if (layout.contains("storage")) {
            const Json& storage = layout["storage"];
            // "library" defaults to true; with false, the storage folder is laid out without the
            // library.
            if (storage.value("library", true) && !Copy(kBuiltStorageLibrary, device + "VexaUDiskAPI.dll")) {
                return "cannot copy the storage library";
            }
            // The storage folder is created even when no file goes into it.
            if (!ForceDirectories(device + "storage\\")) return "cannot create the storage folder";
            if (storage.contains("up4t5") &&
                !WriteFile(device + "storage\\Up4t5.ini", IniText("info", storage["up4t5"]))) {
                return "cannot write Up4t5.ini";
            }
            if (storage.contains("scenario") &&
                !WriteFile(device + "VexaUDisk.scenario.json", storage["scenario"].dump())) {
                return "cannot write the storage scenario";
            }
        }
        if (layout.contains("autorun")) {
            // The autorun value becomes the single "open" entry of the [AutoRun] section.
            if (!WriteFile(root + "AUTORUN.INF", IniText("AutoRun", {{"open", layout["autorun"]}}))) {
                return "cannot write AUTORUN.INF";
            }
        }
        // ResFAT.dll is written as a short text marker, not as a library.
        if (layout.value("resFat", false) && !WriteFile(root + "ResFAT.dll", "stand-in marker\r\n")) {
            return "cannot write ResFAT.dll";
        }
        return {};
    } catch (const std::exception& e) {
        return std::string("layout not usable: ") + e.what();
    }
}

}  // namespace nelto::standin
