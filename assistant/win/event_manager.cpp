#include "assistant/win/event_manager.h"

#include <exception>
#include <memory>

#include "assistant/win/assistant_log.h"
#include "assistant/win/thread_stack.h"
#include "common/win/boundary.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto {

namespace {

// A registration as the list keeps it: the record and the event handle it owns.
struct EventRecord {
    TEventData data;
    UniqueHandle event;
};

}  // namespace

TMutiEventMgnt::TMutiEventMgnt(SendEventFn sendEvent)
    : lstEvents(&TMutiEventMgnt::OnDisposeData), sendEvent_(std::move(sendEvent)) {}

TMutiEventMgnt::~TMutiEventMgnt() = default;

TMutiEventMgnt* TMutiEventMgnt::Create(bool createSuspended, SendEventFn sendEvent) {
    auto* self = new TMutiEventMgnt(std::move(sendEvent));
    // Auto-reset: each wake starts one more pass, which copies the registrations anew.
    self->wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (self->wake_) {
        self->thread_.reset(CreateThread(nullptr, 0, &TMutiEventMgnt::ThreadProc, self,
                                         createSuspended ? CREATE_SUSPENDED : 0, &self->threadId_));
    }
    if (!self->thread_) {
        delete self;
        return nullptr;
    }
    return self;
}

void TMutiEventMgnt::Start() { ResumeThread(thread_.get()); }

void TMutiEventMgnt::SetOnEventCall(EventCall call) {
    CriticalSection::Guard guard(FLock);
    FOnEventCall = std::move(call);
}

void TMutiEventMgnt::OnDisposeData(void* pData) { delete static_cast<EventRecord*>(pData); }

bool TMutiEventMgnt::RegEvent(const std::string& sEventName, const std::string& sRegFun) {
    if (sEventName.empty()) return false;
    try {
        CriticalSection::Guard guard(FLock);
        TStrOrderListNode* node = nullptr;
        if (lstEvents.Search(sEventName, node)) {
            ++static_cast<EventRecord*>(node->Data)->data.iRegCnt;
            return true;
        }
        auto record = std::make_unique<EventRecord>();
        record->event.reset(CreateEventW(nullptr, FALSE, FALSE, Widen(sEventName).c_str()));
        if (!record->event) return false;
        record->data.iRegCnt = 1;
        record->data.hd = record->event.get();
        record->data.sEventName = sEventName;
        record->data.sRegFunName = sRegFun;
        if (!lstEvents.Insert(sEventName, record.get())) return false;
        record.release();
        // The thread waits without a period: it takes the new event into its wait now.
        SetEvent(wake_.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int TMutiEventMgnt::RegCount(const std::string& sEventName) {
    CriticalSection::Guard guard(FLock);
    TStrOrderListNode* node = nullptr;
    return lstEvents.Search(sEventName, node) ? static_cast<EventRecord*>(node->Data)->data.iRegCnt : 0;
}

std::string EventDataFolder() { return GetWindowsDrivPath().substr(0, 1) + ":\\Tarvesk\\Common\\Data\\"; }

std::string TMutiEventMgnt::GetEventDataDir() {
    CriticalSection::Guard guard(FLock);
    if (FEventDataDir.empty()) FEventDataDir = EventDataFolder();
    return FEventDataDir;
}

bool TMutiEventMgnt::CallEvent(const std::string& sData, const std::string& sEventName) {
    SaveDataToFile(sData, GetEventDataDir() + sEventName + ".dat");
    if (sendEvent_) {
        sendEvent_(sEventName);
        return true;
    }
    CriticalSection::Guard guard(FLock);
    sent_.reset(CreateEventW(nullptr, FALSE, FALSE, Widen(sEventName).c_str()));
    if (sent_) SetEvent(sent_.get());
    return true;
}

std::string TMutiEventMgnt::LoadDataFromFile(const std::string& sFile) {
    try {
        UniqueFile file(CreateFileW(Widen(sFile).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return {};
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
            static_cast<std::uint64_t>(size.QuadPart) > kMaxDataFile)
            return {};
        std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            DWORD n = 0;
            if (!ReadFile(file.get(), &bytes[got], static_cast<DWORD>(bytes.size() - got), &n, nullptr) || n == 0)
                break;
            got += n;
        }
        bytes.resize(got);
        return FromAnsi(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

void TMutiEventMgnt::SaveDataToFile(const std::string& sData, const std::string& sFile) {
    try {
        const std::string folder = ExtractFilePath(sFile);
        if (!folder.empty()) (void)ForceDirectories(folder);
        UniqueFile file(CreateFileW(Widen(sFile).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return;
        if (!WriteAll(file.get(), ToAnsi(sData))) return;
        SetEndOfFile(file.get());
    } catch (const std::exception&) {
        // The signal goes out all the same; the receiver reads an old or missing file.
    }
}

void TMutiEventMgnt::Terminate() {
    terminated_ = true;
    SetEvent(wake_.get());
    if (GetCurrentThreadId() == threadId_) {  // from the callback: the thread frees us
        selfFree_ = true;
        return;
    }
    const HANDLE thread = thread_.get();
    DWORD suspended = 0;
    do {  // a thread never started runs to its end at once
        suspended = ResumeThread(thread);
    } while (suspended != static_cast<DWORD>(-1) && suspended > 1);
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        if (r == WAIT_FAILED) WaitForSingleObject(thread, INFINITE);
        break;
    }
    delete this;
}

DWORD WINAPI TMutiEventMgnt::ThreadProc(void* self) {
    auto* manager = static_cast<TMutiEventMgnt*>(self);
    const DWORD code = ThreadBoundary([manager] {
        manager->Execute();
        return DWORD{0};
    });
    // Asked to stop from its own callback: nobody waits for the thread, so it frees the manager.
    if (manager->selfFree_) delete manager;
    return code;
}

void TMutiEventMgnt::Pause(DWORD ms) {
    if (WaitForSingleObject(wake_.get(), ms) == WAIT_FAILED) Sleep(ms);
}

void TMutiEventMgnt::Execute() {
    while (!terminated_) {
        try {
            Pass();
        } catch (...) {
            Pause(1000);
        }
        ++passes_;
    }
}

bool TMutiEventMgnt::CopyEvents() {
    CriticalSection::Guard guard(FLock);
    const int count = lstEvents.GetCount();
    if (next_ >= count) next_ = 0;
    int copied = 0;
    while (copied < kWindow && next_ + copied < count) {
        const TStrOrderListNode* node = lstEvents.Items(next_ + copied);
        FEvent[copied] = static_cast<const EventRecord*>(node->Data)->data;
        FHandleArray[copied] = FEvent[copied].hd;
        ++copied;
    }
    next_ += copied;
    if (next_ >= count) next_ = 0;
    FCurCnt = copied;
    return count > kWindow;
}

void TMutiEventMgnt::Pass() {
    const bool rotating = CopyEvents();
    // The wake event is in every wait: a registration or the stop ends it. Only while the
    // registrations take more than one window does a wait end by itself, to watch the next one.
    FHandleArray[FCurCnt] = wake_.get();
    // A wait without a period may last all day: the stack the last pass used goes back first.
    if (!rotating) ReleaseUnusedStack();
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(FCurCnt + 1), FHandleArray, FALSE,
                                           rotating ? kRotateMs : INFINITE);
    if (r == WAIT_TIMEOUT || r == WAIT_OBJECT_0 + static_cast<DWORD>(FCurCnt)) return;
    if (r >= WAIT_OBJECT_0 + static_cast<DWORD>(FCurCnt)) {
        // A failed wait: never spin on it.
        Pause(400);
        return;
    }
    const TEventData& fired = FEvent[r - WAIT_OBJECT_0];
    EventCall call;
    {
        CriticalSection::Guard guard(FLock);
        call = FOnEventCall;
    }
    if (call && !terminated_) call(fired.sEventName, fired.sRegFunName);
    ResetEvent(fired.hd);
}

}  // namespace nelto
