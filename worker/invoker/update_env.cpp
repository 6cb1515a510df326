// The update registration: when the installed client is too old, the client folder gets the
// update settings file its updater reads, made by the maker's update library.
#include <string>
#include <vector>

#include "common/format.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/library.h"
#include "common/win/unicode.h"
#include "worker/invoker/invoker.h"
#include "worker/device/key_value.h"
#include "worker/dbc/named_lock.h"
#include "worker/frame/seh_guard.h"
#include "worker/invoker/step_log.h"

namespace nelto {
namespace {

void Log(const std::string& line) { InvokerLog(line); }

// Loaded on first use and kept until the process ends; a later use with another client folder
// keeps the library first loaded.
HMODULE UpdateLibrary(const std::string& clientFolder) {
    static UniqueModule library;
    if (!library) {
        const std::string path = clientFolder + client::kUpdateLibrary;
        if (FileExists(path)) {
            LoadedLibrary loaded = LoadLibraryByPath(path);
            library = std::move(loaded.module);
            if (!library) Log("LoadLibrary:" + std::to_string(loaded.error) + "," + path);
        }
    }
    return library.get();
}

struct RegistrationCall {
    RegBackgroundUpdateFn fn;
    const char* runningPath;
    const char* entryNames;
    const char* libraryPath;
    char** parameters;
    int result;
};

void CallRegistration(void* context) {
    auto* call = static_cast<RegistrationCall*>(context);
    call->result = call->fn(call->runningPath, call->entryNames, call->libraryPath, call->parameters);
}

// Every worker of one program folder makes its settings file in that folder: the steps from
// deleting an old file to moving the new one run one worker at a time.
constexpr DWORD kSettingsFileWaitMs = 120000;

}  // namespace

bool TDKDJInvoker::DoCheckUpdateEnvironment() {
    StepLog log("DoCheckUpdateEnvironment");
    const std::string target = ClientFolder + client::kUpdateSettings;
    if (FileExists(target)) return false;

    const std::string workerFolder = ProgramFolder();
    NamedMutexLock lock(PathMutexName("KvUpdate", workerFolder), kSettingsFileWaitMs);
    if (!lock.held()) {
        Log("KvUpdate.ini: another worker holds the settings file");
        return false;
    }
    const std::string local = workerFolder + client::kUpdateSettings;
    if (FileExists(local) && !DeleteFileUtf8(local)) {
        // An old file would be taken for the new one.
        Log(local + ": " + std::to_string(GetLastError()));
        return false;
    }

    std::string parameters = SetKeyValue("", "ProductName", "");
    parameters = SetKeyValue(parameters, "nsrsbhlist", "");
    if (DeviceMode) parameters = SetKeyValue(parameters, "IsNLT", "1");
    const std::string runningPath = ClientFolder;
    const std::string libraryPath = ClientFolder + client::kUpdateModule;
    Log("sRunningPath:" + runningPath + "\r\nsEntryNames:" + client::kUpdateEntryNames + "\r\nsLibPath:" + libraryPath +
        "\r\nsFuncParams:" + parameters);

    int called = -1;
    if (const HMODULE library = UpdateLibrary(ClientFolder)) {
        if (const auto fn = ProcAddress<RegBackgroundUpdateFn>(library, "RegBackgroundUpdate")) {
            const std::string running = ToAnsi(runningPath), entries = client::kUpdateEntryNames,
                              module = ToAnsi(libraryPath);
            std::vector<char> buffer(client::kUpdateParameterSize, '\0');
            const std::string text = ToAnsi(parameters);
            text.copy(buffer.data(), std::min(text.size(), buffer.size() - 1));
            char* pointer = buffer.data();
            RegistrationCall call{fn, running.c_str(), entries.c_str(), module.c_str(), &pointer, -1};
            DWORD exceptionCode = 0;
            if (CallGuarded(&CallRegistration, &call, exceptionCode)) {
                called = call.result;
            } else {
                Log("RegBackgroundUpdate raised " + FormatText("%08lX", static_cast<unsigned long>(exceptionCode)));
            }
            buffer.back() = '\0';  // the library's text ends inside our buffer
        }
    }
    Log("RegBackgroundUpdate:" + std::to_string(called));

    bool result = false;
    if (FileExists(local)) {
        Log(local + "已经生成，正准备转移路径");
        result = MoveFileExW(Widen(local).c_str(), Widen(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
        if (!result) Log(target + ": " + std::to_string(GetLastError()));
        Log("生成[" + target + "]文件");
    }
    return result;
}

}  // namespace nelto
