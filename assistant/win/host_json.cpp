#include "assistant/win/host_json.h"

#include <windows.h>

#include <map>
#include <set>
#include <thread>

#include "assistant/biz_hint_rules.h"
#include "assistant/detection_rules.h"
#include "assistant/remote_config_rules.h"
#include "assistant/http/http_client.h"
#include "assistant/win/thread_stack.h"
#include "common/win/boundary.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

std::atomic<bool> bisUpdaedAreaConfig{false};

namespace {

// The fetches of the process: targets in flight (by their lower-case full path), how the last
// fetch of each ended, and the events the program's end waits on. Made once and never freed.
struct Fetches {
    CriticalSection lock;
    std::set<std::wstring> inFlight;
    std::map<std::wstring, bool> results;
    int running = 0;
    UniqueHandle idle{CreateEventW(nullptr, TRUE, TRUE, nullptr)};     // set while none runs
    UniqueHandle ending{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set at program end
};

Fetches& TheFetches() {
    static Fetches* fetches = new Fetches;
    return *fetches;
}

// The target's full path in lower case. Only the text is resolved ("/", ".", ".."), without
// asking the file system: the key is looked up at every tick, and the program names each target
// by one path.
std::wstring TargetKey(const std::string& file) {
    const std::wstring path = Widen(file.empty() ? AreaConfigFile() : file);
    std::wstring key = FullPathW(path);
    if (key.empty()) key = path;
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

bool Claim(const std::wstring& key) {
    Fetches& f = TheFetches();
    CriticalSection::Guard guard(f.lock);
    if (!f.inFlight.insert(key).second) return false;
    if (f.running++ == 0) ResetEvent(f.idle.get());
    return true;
}

// The target is free again; the thread itself still runs until Finished.
void Release(const std::wstring& key, std::optional<bool> result) {
    Fetches& f = TheFetches();
    CriticalSection::Guard guard(f.lock);
    f.inFlight.erase(key);
    if (result) f.results[key] = *result;
}

void Finished() {
    Fetches& f = TheFetches();
    CriticalSection::Guard guard(f.lock);
    if (--f.running == 0) SetEvent(f.idle.get());
}

// Moves a checked download into place, write-through; the download is removed when it cannot be.
bool PutInPlace(const std::string& from, const std::string& to) {
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    (void)DeleteFileUtf8(from);
    return false;
}

}  // namespace

std::string AreaConfigFile() { return ProgramFolder() + "data\\regionClient.dat"; }

std::string GuideTextFromBytes(const std::string& bytes) {
    if (auto text = DecodeGuideText(bytes)) return *std::move(text);
    return FromAnsi(bytes);
}

TGetHostJson::TGetHostJson(std::string eventName, std::string verUrl, std::string* dataMem, std::string file)
    : FEventName(std::move(eventName)), FVerUrl(std::move(verUrl)), FDataMem(dataMem), FFile(std::move(file)) {}

bool TGetHostJson::Create(const std::string& eventName, const std::string& verUrl, std::string* dataMem,
                          const std::string& file) {
    const std::wstring key = TargetKey(file);
    if (!Claim(key)) return false;
    try {
        auto* fetch = new TGetHostJson(eventName, verUrl, dataMem, file);
        try {
            std::thread([fetch, key] {
                // The stack the thread's start touched goes back while the fetch runs, the
                // stack the fetch used when it ends.
                ReleaseUnusedStack();
                UniqueHandle event;
                // A failed fetch leaves the files as they are; the event still tells its end.
                const bool replaced = Boundary(false, [&] {
                    if (!fetch->FEventName.empty()) {
                        event.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(fetch->FEventName).c_str()));
                        if (event) ResetEvent(event.get());
                    }
                    return fetch->Execute();
                });
                delete fetch;
                Release(key, replaced);
                if (event) {
                    SetEvent(event.get());
                    WaitForSingleObject(TheFetches().ending.get(), 10000);
                }
                Finished();
                ReleaseUnusedStack();
            }).detach();
        } catch (...) {
            delete fetch;
            throw;
        }
        return true;
    } catch (...) {
        Release(key, std::nullopt);
        Finished();
        return false;
    }
}

bool TGetHostJson::IsRunning(const std::string& file) {
    const std::wstring key = TargetKey(file);
    Fetches& f = TheFetches();
    CriticalSection::Guard guard(f.lock);
    return f.inFlight.count(key) != 0;
}

std::optional<bool> TGetHostJson::TakeResult(const std::string& file) {
    const std::wstring key = TargetKey(file);
    Fetches& f = TheFetches();
    CriticalSection::Guard guard(f.lock);
    const auto found = f.results.find(key);
    if (found == f.results.end()) return std::nullopt;
    const bool result = found->second;
    f.results.erase(found);
    return result;
}

bool TGetHostJson::WaitForFetches(unsigned long timeoutMs) {
    Fetches& f = TheFetches();
    SetEvent(f.ending.get());
    return WaitForSingleObject(f.idle.get(), timeoutMs) == WAIT_OBJECT_0;
}

bool TGetHostJson::Execute() {
    if (FDataMem) FDataMem->clear();
    UniqueCom<IHttpClient> client = CreateHttpClient();
    TURLParts parts;
    if (!client || !client->CrackUrl(FVerUrl, parts)) return false;
    if (!FFile.empty()) {
        // Beside the target, so that the good file stays until the new one is whole and readable.
        const std::string download = FFile + ".new";
        client->SetMaxDownloadSize(static_cast<std::int64_t>(kMaxGuideBytes));
        if (client->DownloadFile(FVerUrl, download) != 0) return false;
        const auto bytes = ReadFileBounded(download, kMaxGuideBytes);
        if (!bytes || !IsGuideConfig(GuideTextFromBytes(*bytes))) {
            (void)DeleteFileUtf8(download);
            return false;
        }
        return PutInPlace(download, FFile);
    }
    client->SetMaxResponseSize(kMaxAreaConfigBytes);
    std::string text;
    if (!client->Get(FVerUrl, nullptr, nullptr, text) || !IsAreaConfig(text)) return false;
    const std::string stored = ToAnsi(CrlfLines(text));
    if (stored.size() > kMaxAreaConfigBytes) return false;
    // The old file stays whole until the new one is complete.
    if (!ReplaceFileContent(AreaConfigFile(), stored)) return false;
    bisUpdaedAreaConfig = true;
    if (FDataMem) {
        FDataMem->append(text);
    } else if (FPdataMem) {
        *FPdataMem = text;
    }
    return true;
}

}  // namespace nelto
