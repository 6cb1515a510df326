#include "assistant/win/host_json.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <thread>

#include "assistant/remote_config_rules.h"
#include "assistant/win/http_client.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

std::atomic<bool> bisUpdaedAreaConfig{false};

namespace {

// Targets with a fetch in flight, by their lower-case full path.
CriticalSection g_inFlightLock;
std::set<std::wstring>& InFlight() {
    static std::set<std::wstring> targets;
    return targets;
}

std::wstring TargetKey(const std::string& file) {
    std::wstring key = Widen(CanonicalPath(file.empty() ? AreaConfigFile() : file));
    if (key.empty()) key = Widen(file);
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

bool Claim(const std::wstring& key) {
    CriticalSection::Guard guard(g_inFlightLock);
    return InFlight().insert(key).second;
}

void Release(const std::wstring& key) {
    CriticalSection::Guard guard(g_inFlightLock);
    InFlight().erase(key);
}

}  // namespace

std::string AreaConfigFile() { return ExtractFilePath(ModuleFileName(nullptr)) + "data\\regionClient.dat"; }

TGetHostJson::TGetHostJson(std::string eventName, std::string verUrl, std::string* dataMem, std::string file)
    : FEventName(std::move(eventName)), FVerUrl(std::move(verUrl)), FDataMem(dataMem), FFile(std::move(file)) {}

bool TGetHostJson::Create(const std::string& eventName, const std::string& verUrl, std::string* dataMem,
                          const std::string& file) {
    const std::wstring key = TargetKey(file);
    if (!Claim(key)) return false;
    try {
        auto* fetch = new TGetHostJson(eventName, verUrl, dataMem, file);
        std::thread([fetch, key] {
            fetch->Execute();
            delete fetch;
        }).detach();
        return true;
    } catch (...) {
        Release(key);
        return false;
    }
}

bool TGetHostJson::IsRunning(const std::string& file) {
    const std::wstring key = TargetKey(file);
    CriticalSection::Guard guard(g_inFlightLock);
    return InFlight().count(key) != 0;
}

void TGetHostJson::Execute() {
    const std::wstring key = TargetKey(FFile);
    UniqueHandle event;
    try {
        if (FDataMem) FDataMem->clear();
        if (!FEventName.empty()) {
            event.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(FEventName).c_str()));
            if (event) ResetEvent(event.get());
        }
        UniqueCom<IHttpClient> client = CreateHttpClient();
        TURLParts parts;
        if (client && client->CrackUrl(FVerUrl, parts)) {
            if (!FFile.empty()) {
                (void)DeleteFileUtf8(FFile);
                (void)client->DownloadFile(FVerUrl, FFile);
            } else {
                std::string text;
                if (client->Get(FVerUrl, nullptr, nullptr, text)) {
                    // The old file stays whole until the new one is complete.
                    if (ReplaceFileContent(AreaConfigFile(), ToAnsi(CrlfLines(text)))) bisUpdaedAreaConfig = true;
                    if (FDataMem) {
                        FDataMem->append(text);
                    } else if (FPdataMem) {
                        *FPdataMem = text;
                    }
                }
            }
        }
    } catch (...) {
        // A failed fetch leaves the files as they are; the event still tells its end.
    }
    Release(key);
    if (event) {
        SetEvent(event.get());
        Sleep(10000);
    }
}

}  // namespace nelto
