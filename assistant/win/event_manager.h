#pragma once
// Named events with data files, between the assistant and the maker's other desktop programs: the
// sender writes its data to "<data folder><event name>.dat" and then signals the named auto-reset
// event; the receiver waits on the event and reads the file.
//
// TMutiEventMgnt is the receiving side (one thread waiting on all registered events at once,
// without a period: a signal, a new registration or the stop wakes it; only beyond 63
// registrations do windows of at most 63 rotate over them, 50 ms per wait) and the sending side
// (CallEvent). Its callback runs on its own thread.
//
// Texts are UTF-8 here; the data files hold the system ANSI code page and are converted when
// written and read.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "assistant/str_order_list.h"
#include "common/win/handles.h"

namespace nelto {

// The folder of the named events' data files: "<system drive letter>:\Tarvesk\Common\Data\".
std::string EventDataFolder();

// One registered event.
struct TEventData {
    int iRegCnt = 0;       // how many times the name was registered
    HANDLE hd = nullptr;   // the named event; its registration owns it while the manager lives
    std::string sEventName;
    std::string sRegFunName;  // the tag given at registration, handed back with every call
};

class TMutiEventMgnt {
public:
    using EventCall = std::function<void(const std::string& sEventName, const std::string& sRegFun)>;
    using SendEventFn = std::function<void(const std::string& EventID)>;

    // Largest data file read; a larger one reads as empty.
    static constexpr std::uint64_t kMaxDataFile = 1024 * 1024;

    // Starts the receiving thread unless createSuspended (then Start()). sendEvent signals a named
    // event for CallEvent; the program passes its main window's SendEvent. Without it the manager
    // signals the event itself and keeps that handle open until its next signal, so the event
    // object outlives the call. Null when the thread cannot be created.
    static TMutiEventMgnt* Create(bool createSuspended, SendEventFn sendEvent = {});

    // Resumes a thread created suspended.
    void Start();

    // The callback for fired events (empty: signals are consumed without effect). It runs on the
    // manager's thread; window work belongs on the main thread.
    void SetOnEventCall(EventCall call);

    // Watches the named event (created when missing: auto-reset, not signalled). A name already
    // registered only counts once more: one event, and one call per signal whatever the count.
    // Names are compared byte for byte (letter case counts). False for an empty name and when the
    // event can be neither opened nor created (the name belongs to another kind of object, or
    // access is denied): nothing is kept then.
    bool RegEvent(const std::string& sEventName, const std::string& sRegFun);

    // Writes sData as the event's data file, then signals the event. Always true: a file that
    // cannot be written still leaves the signal.
    bool CallEvent(const std::string& sData, const std::string& sEventName);

    // "<system drive letter>:\Tarvesk\Common\Data\", found on first use.
    std::string GetEventDataDir();

    // The file's text (converted from ANSI); empty when it is missing, unreadable or larger than
    // kMaxDataFile. The file is only read, sharing everything.
    static std::string LoadDataFromFile(const std::string& sFile);
    // Writes sData in ANSI as the whole file (its folder is created when missing); failures are
    // swallowed.
    static void SaveDataToFile(const std::string& sData, const std::string& sFile);

    // Stops the thread, waits for it and frees the object: no callback runs after it returns.
    // While waiting it still takes messages sent to this thread (a callback that sends to a
    // window of this thread completes). From inside the callback it only asks the thread to stop;
    // the thread then frees the object when the callback returns.
    void Terminate();

    // For diagnostics and tests: registrations, a name's count (0 when not registered), passes of
    // the thread's loop and the thread's handle.
    int EventCount() const { return lstEvents.GetCount(); }
    int RegCount(const std::string& sEventName);
    std::uint64_t Passes() const { return passes_.load(); }
    HANDLE ThreadHandle() const { return thread_.get(); }

private:
    static constexpr int kWindow = 63;  // the 64th wait slot is the wake event
    static constexpr DWORD kRotateMs = 50;

    explicit TMutiEventMgnt(SendEventFn sendEvent);
    ~TMutiEventMgnt();
    TMutiEventMgnt(const TMutiEventMgnt&) = delete;
    TMutiEventMgnt& operator=(const TMutiEventMgnt&) = delete;

    static DWORD WINAPI ThreadProc(void* self);
    void Execute();
    // Takes the next window of registrations; true when they do not fit into one.
    bool CopyEvents();
    void Pass();
    void Pause(DWORD ms);
    static void OnDisposeData(void* pData);

    TStrOrderList lstEvents;
    EventCall FOnEventCall;
    std::string FEventDataDir;
    int FCurCnt = 0;
    int next_ = 0;  // where the next window of registrations starts
    HANDLE FHandleArray[kWindow + 1] = {};
    TEventData FEvent[kWindow + 1];
    CriticalSection FLock;

    SendEventFn sendEvent_;
    UniqueHandle sent_;  // the last event signalled without sendEvent
    UniqueHandle wake_;  // registration and stop
    UniqueHandle thread_;
    DWORD threadId_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> selfFree_{false};
    std::atomic<std::uint64_t> passes_{0};
};

}  // namespace nelto
