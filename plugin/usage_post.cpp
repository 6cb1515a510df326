#include "plugin/usage_post.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "common/daemon_log.h"
#include "common/log_text.h"
#include "common/win/boundary.h"
#include "common/win/com.h"
#include "common/win/handles.h"
#include "common/win/registry.h"
#include "plugin/adapter_addresses.h"
#include "plugin/usage_record.h"
#include "plugin/winhttp_client.h"

namespace nelto {
namespace {

constexpr std::uint32_t kPostTimeoutMs = 2000;

// The thread that posts one record. Self-freeing: its thread deletes it. Each thread holds a
// reference to the module this code lives in and drops it with FreeLibraryAndExitThread, so the
// plug-in cannot be unloaded under a post still in flight.
class TRDCJThread {
public:
    // A new object with its thread created suspended; nullptr when that is not possible.
    static TRDCJThread* Create() noexcept;
    void Init(const std::string& AURL, const std::string& AData) {
        FURL = AURL;
        FData = AData;
    }
    // Lets the thread run; the object belongs to the thread from here on.
    void Start() noexcept;

private:
    TRDCJThread() = default;
    static DWORD WINAPI ThreadProc(void* param);
    void Execute();

    std::string FURL;
    std::string FData;
    HMODULE module_ = nullptr;
    UniqueHandle thread_;
};

TRDCJThread* TRDCJThread::Create() noexcept {
    try {
        std::unique_ptr<TRDCJThread> self(new TRDCJThread);
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<const wchar_t*>(&TRDCJThread::ThreadProc), &self->module_)) {
            return nullptr;
        }
        self->thread_.reset(CreateThread(nullptr, 0, &TRDCJThread::ThreadProc, self.get(), CREATE_SUSPENDED, nullptr));
        if (!self->thread_) {
            FreeLibrary(self->module_);
            return nullptr;
        }
        return self.release();
    } catch (...) {
        return nullptr;
    }
}

void TRDCJThread::Start() noexcept {
    // Nobody waits for the thread: the handle is closed here, before the object may be gone.
    UniqueHandle thread = std::move(thread_);
    ResumeThread(thread.get());
}

DWORD WINAPI TRDCJThread::ThreadProc(void* param) {
    auto* self = static_cast<TRDCJThread*>(param);
    const HMODULE module = self->module_;
    // A record that cannot be delivered is dropped.
    (void)ThreadBoundary([self] {
        self->Execute();
        return DWORD{0};
    });
    delete self;
    // No code of the module runs after this call: it may unload the module.
    FreeLibraryAndExitThread(module, 0);
}

void TRDCJThread::Execute() {
    const ScopedComInit com;
    if (!FURL.empty()) (void)HttpRequestText(FURL, "POST", FData, true, {}, kPostTimeoutMs);
}

}  // namespace

std::string UsageServer() {
    std::string server;
    (void)RegistryReadString(HKEY_LOCAL_MACHINE, kUsageServerKey, kUsageServerValue, server);
    return server;
}

std::string UsageUrl() { return UsageEndpointFor(UsageServer()); }

bool PostUsageRecord(const Json* params, const Json* result, const std::string& address, std::uint32_t cost) noexcept {
    try {
        const std::string server = UsageServer();
        const std::string url = UsageEndpointFor(server);
        if (url.empty()) {
            // Once per process: every action comes here.
            static std::atomic<bool> told{false};
            if (!told.exchange(true)) {
                DaemonLog().writeDebugLog(
                    server.empty() ? "UsagePost:no usage server configured, no usage records are sent"
                                   : "UsagePost:usage server \"" + EscapeControlCharacters(server) +
                                         "\" is not host[:port], no usage records are sent");
            }
            return false;
        }
        const std::string data = ToCompactJson(BuildUsageRecord(params, result, address, cost, GetMacList()));
        TRDCJThread* thread = TRDCJThread::Create();
        if (!thread) return false;
        try {
            thread->Init(url, data);
        } catch (...) {
            // Started anyway so that it frees itself; without a URL it sends nothing.
        }
        thread->Start();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace nelto
