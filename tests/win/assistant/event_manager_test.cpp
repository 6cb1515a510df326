// The receiving thread of the named events and their data files, against events signalled from
// this process: every registration watched, counts, consumed signals, refused names without a busy
// thread, the data files' limits, and stopping the thread before its callback's window goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assistant/win/assistant_log.h"
#include "assistant/win/event_manager.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Names of this process only, so that parallel runs never meet.
std::string Name(const std::string& tag) {
    // Prefixes every kernel object name with this process's id, so test runs in parallel never
    // share an event. For example, process 1234 with tag "a" gives "nelto_evt_1234_a".
    return "nelto_evt_" + std::to_string(GetCurrentProcessId()) + "_" + tag;
}

void Signal(const std::string& name) {
    // An auto-reset event, created unsignalled, or opened if the manager already made it under
    // this name. The handle closes at the end of the scope, while the event itself stays alive
    // through the manager's own handle.
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, Widen(name).c_str()));
    // ASSERT in a void helper only returns from the helper, so the calling test goes on and fails
    // at its next check.
    ASSERT_TRUE(event) << name;
    ASSERT_TRUE(SetEvent(event.get())) << name;
}

// The callbacks that arrived, in order.
class Calls {
public:
    TMutiEventMgnt::EventCall Callback() {
        // Captures this, so each call records "name|tag" into this object under the lock and then
        // wakes any WaitFor.
        return [this](const std::string& name, const std::string& tag) {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back(name + "|" + tag);
            changed_.notify_all();
        };
    }
    // Waits (generously) until at least count calls arrived.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate form returns false after 30 seconds without enough calls, so a lost signal
        // fails the test instead of hanging it.
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> Get() {
        // Returns a copy taken under the lock, so the caller can read it while the manager's
        // thread keeps appending.
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// Wakes the thread (a new registration does) and waits for its next pass: a signal given before
// lies lower in the wait than the wake, so it was taken by then.
void WaitPass(TMutiEventMgnt& manager) {
    // Static, so each WaitPass in the run registers a name never used before. Each call therefore
    // adds one more registration to the manager.
    static int marker = 0;
    // Passes() is read before the registration, so the target is the first pass that starts after
    // the wake.
    const std::uint64_t target = manager.Passes() + 1;
    ASSERT_TRUE(manager.RegEvent(Name("wake" + std::to_string(++marker)), "wake"));
    // Polls every 10 ms, 3000 times at most, which gives the thread about 30 seconds.
    for (int i = 0; i < 3000 && manager.Passes() < target; ++i) Sleep(10);
    ASSERT_GE(manager.Passes(), target);
}

// Owns a manager for one test and calls Terminate on scope exit. The tests never delete the
// pointer themselves. Tests that need the thread held back pass true and call Start() themselves.
struct Manager {
    TMutiEventMgnt* p = TMutiEventMgnt::Create(false);
    ~Manager() {
        if (p) p->Terminate();
    }
    TMutiEventMgnt* operator->() const { return p; }
};

// 70 is more than the 64 handles that one WaitForMultipleObjects call accepts, so watching every
// name needs more than a single wait.
TEST(EventManager, SeventyRegistrationsAreAllWatched) {
    Manager manager;
    ASSERT_TRUE(manager.p);
    Calls calls;
    manager->SetOnEventCall(calls.Callback());
    std::set<std::string> expected;
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(manager->RegEvent(Name("many" + std::to_string(i)), "fn" + std::to_string(i)));
        expected.insert(Name("many" + std::to_string(i)) + "|fn" + std::to_string(i));
    }
    EXPECT_EQ(manager->EventCount(), 70);
    for (int i = 0; i < 70; ++i) Signal(Name("many" + std::to_string(i)));
    ASSERT_TRUE(calls.WaitFor(70));
    const std::vector<std::string> got = calls.Get();
    // Comparing as a set ignores the order of arrival. The size check after it catches a name that
    // was called twice.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), 70u);
}

TEST(EventManager, ANameRegisteredTwiceCountsTwoAndIsCalledOncePerSignal) {
    Manager manager;
    ASSERT_TRUE(manager.p);
    Calls calls;
    manager->SetOnEventCall(calls.Callback());
    const std::string name = Name("QV_SHOW_BIZ_HINT");
    // Kernel object names are case-sensitive, so the lower-case name is a separate event and a
    // separate registration.
    const std::string other = Name("qv_show_biz_hint");  // another case: another registration
    ASSERT_TRUE(manager->RegEvent(name, "first"));
    ASSERT_TRUE(manager->RegEvent(name, "second"));
    ASSERT_TRUE(manager->RegEvent(other, "lower"));
    // RegCount counts the registrations of one name, while EventCount counts distinct names: two
    // for name plus one for other gives 2.
    EXPECT_EQ(manager->RegCount(name), 2);
    EXPECT_EQ(manager->RegCount(other), 1);
    EXPECT_EQ(manager->RegCount(Name("never")), 0);
    EXPECT_EQ(manager->EventCount(), 2);

    Signal(name);
    ASSERT_TRUE(calls.WaitFor(1));
    // Any second callback for the same signal would have arrived by the end of this pass. Only the
    // first tag's call is expected.
    WaitPass(*manager.p);
    EXPECT_EQ(calls.Get(), std::vector<std::string>{name + "|first"});
}

TEST(EventManager, ASignalWithoutCallbackIsConsumed) {
    Manager manager;
    ASSERT_TRUE(manager.p);
    const std::string a = Name("a_quiet"), b = Name("b_heard");
    ASSERT_TRUE(manager->RegEvent(a, "a"));
    ASSERT_TRUE(manager->RegEvent(b, "b"));
    // The signal lands while no callback is set. The pass below makes sure the thread has taken it
    // before a callback exists.
    Signal(a);
    WaitPass(*manager.p);
    Calls calls;
    manager->SetOnEventCall(calls.Callback());
    Signal(b);
    ASSERT_TRUE(calls.WaitFor(1));
    WaitPass(*manager.p);
    // Only b is recorded, so a's earlier signal was consumed, not kept until a callback was set.
    EXPECT_EQ(calls.Get(), std::vector<std::string>{b + "|b"});
}

TEST(EventManager, RefusesNamesItCannotOpenAndStaysIdle) {
    Manager manager;
    ASSERT_TRUE(manager.p);
    const std::string taken = Name("mutex");
    // A mutex holds the name, so an event of that name can be neither created nor opened.
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, Widen(taken).c_str()));
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(manager->RegEvent(taken, "x"));
    EXPECT_FALSE(manager->RegEvent("", "x"));
    // Backslashes name an object namespace that does not exist.
    EXPECT_FALSE(manager->RegEvent("no\\such\\namespace", "x"));
    EXPECT_EQ(manager->EventCount(), 0);
    // A valid registration is needed, so that the idle check below measures a thread that really
    // has something to wait on.
    ASSERT_TRUE(manager->RegEvent(Name("fine"), "y"));

    auto cpu = [&] {
        FILETIME created, exited, kernel, user;
        EXPECT_TRUE(GetThreadTimes(manager->ThreadHandle(), &created, &exited, &kernel, &user));
        // Joins the two 32-bit halves of a FILETIME into one count.
        auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        return ticks(kernel) + ticks(user);  // 100 ns units
    };
    const ULONGLONG before = cpu();
    const std::uint64_t passesBefore = manager->Passes();
    Sleep(1000);
    // A thread spinning on a failed wait uses the whole second and makes millions of passes; an
    // idle one sleeps until something happens (at most the pass of the last registration's wake).
    EXPECT_LT(cpu() - before, 5000000u) << "at most half the second on the CPU";
    // At most one pass may come from the wake of the last registration.
    EXPECT_LE(manager->Passes() - passesBefore, 1u);
}

TEST(EventManager, CallEventWritesTheDataFileThenSignals) {
    const std::string name = Name("call");
    Manager manager;
    ASSERT_TRUE(manager.p);
    Calls calls;
    manager->SetOnEventCall(calls.Callback());
    ASSERT_TRUE(manager->RegEvent(name, "tag"));
    const std::string dir = manager->GetEventDataDir();
    // Only the drive letter of the Windows path is kept, so on drive C the folder is
    // C:\Tarvesk\Common\Data\.
    EXPECT_EQ(dir, GetWindowsDrivPath().substr(0, 1) + ":\\Tarvesk\\Common\\Data\\");
    const std::string file = dir + name + ".dat";
    // Holds non-ASCII text, which shows the conversion to and from the ANSI code page.
    const std::string data = R"({"menuCode":"a1","entType":"企业","softVer":"1.0"})";

    EXPECT_TRUE(manager->CallEvent(data, name));
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Get(), std::vector<std::string>{name + "|tag"});
    EXPECT_EQ(ReadBytes(file), ToAnsi(data)) << "ANSI, no line break added";
    // Reading converts back from ANSI, so the result equals the text after one round trip through
    // that code page.
    EXPECT_EQ(TMutiEventMgnt::LoadDataFromFile(file), FromAnsi(ToAnsi(data)));

    // Through the program's signal function: the file is there when it is called.
    std::vector<std::string> sent;
    // This manager is created with true and never started. It delivers through the given function,
    // which reads the data file at the moment of the call.
    TMutiEventMgnt* through = TMutiEventMgnt::Create(true, [&](const std::string& id) {
        sent.push_back(id + "=" + TMutiEventMgnt::LoadDataFromFile(file));
    });
    ASSERT_TRUE(through);
    EXPECT_TRUE(through->CallEvent("second", name));
    through->Terminate();
    // The file already held "second" when the function ran, so CallEvent writes the file before it
    // signals.
    EXPECT_EQ(sent, std::vector<std::string>{name + "=second"});
    // Removed by hand because the folder is a real one at the drive root, not a scratch folder.
    EXPECT_TRUE(DeleteFileUtf8(file));
}

TEST(EventManager, DataFilesAreReadOnlyAndAtMostOneMebibyte) {
    ScratchFolder scratch;
    // Exactly the limit. The case after it adds one byte and must read as an empty string.
    const std::string big(TMutiEventMgnt::kMaxDataFile, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool readOnly;
        std::string expected;
    };
    const Case cases[] = {
        {"empty.dat", "", false, ""},
        {"plain.dat", "{\"url\":\"http://a\"}", false, "{\"url\":\"http://a\"}"},
        {"readonly.dat", "kept", true, "kept"},
        {"limit.dat", big, false, big},
        {"over.dat", big + "y", false, ""},
    };
    for (const Case& c : cases) {
        const std::string path = scratch / c.name;
        WriteBytes(path, c.bytes);
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
        }
        EXPECT_EQ(TMutiEventMgnt::LoadDataFromFile(path), c.expected) << c.name;
        // Restores the normal attribute, so the scratch folder can delete a file that was
        // read-only.
        SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(TMutiEventMgnt::LoadDataFromFile(scratch / "missing.dat"), "");

    // A writer that shares reading only: a read-write open would be refused.
    const std::string held = scratch / "held.dat";
    WriteBytes(held, "busy");
    // The writer allows others to read only. The loader still reads the file, so it asks only for
    // read access and lets others write, as Windows sharing rules require when another handle
    // already writes.
    UniqueFile writer(CreateFileW(Widen(held).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(TMutiEventMgnt::LoadDataFromFile(held), "busy");
    writer.reset();

    // Written whole, shorter over longer, the folder made.
    const std::string written = scratch / "sub\\dir\\w.dat";
    TMutiEventMgnt::SaveDataToFile("a much longer first text", written);
    // The shorter text replaces the longer one in full, with no tail left from the first write.
    TMutiEventMgnt::SaveDataToFile("short", written);
    EXPECT_EQ(ReadBytes(written), "short");
    // The path is a folder, so the save cannot succeed. The test only expects the call to return.
    TMutiEventMgnt::SaveDataToFile("x", scratch / "sub\\dir");  // a folder: swallowed
}

TEST(EventManager, NoCallbackAfterTerminateReturns) {
    const std::string name = Name("stop");
    TMutiEventMgnt* manager = TMutiEventMgnt::Create(false);
    ASSERT_TRUE(manager);
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    // The 20 ms sleep widens the window in which Terminate can meet a running callback.
    manager->SetOnEventCall([&](const std::string&, const std::string&) {
        inside = true;
        ++calls;
        Sleep(20);
        inside = false;
    });
    ASSERT_TRUE(manager->RegEvent(name, ""));
    std::atomic<bool> stop{false};
    std::thread signaller([&] {
        // The signaller keeps its own handle, so the event stays alive and is signalled about
        // every millisecond until stop.
        UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, Widen(name).c_str()));
        while (!stop) {
            SetEvent(event.get());
            Sleep(1);
        }
    });
    while (calls < 3) Sleep(5);
    manager->Terminate();
    // Terminate returned while no callback was inside, so it waited for the running one to finish.
    EXPECT_FALSE(inside);
    const int after = calls;
    // 300 ms of continued signals must add no call after Terminate.
    Sleep(300);
    stop = true;
    signaller.join();
    EXPECT_EQ(calls, after);
}

// The callback sends to a window of the thread that stops the manager: the stop still completes.
TEST(EventManager, TerminateTakesMessagesSentByTheCallback) {
    const std::string name = Name("sent");
    // A message-only window owned by the test thread. SendMessageW from the manager's thread
    // blocks until this thread handles the message, so Terminate has to let sent messages through
    // while it waits, or the two threads would block each other.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    TMutiEventMgnt* manager = TMutiEventMgnt::Create(false);
    ASSERT_TRUE(manager);
    std::atomic<bool> sending{false};
    std::atomic<bool> answered{false};
    manager->SetOnEventCall([&](const std::string&, const std::string&) {
        sending = true;
        SendMessageW(window, WM_NULL, 0, 0);
        answered = true;
    });
    ASSERT_TRUE(manager->RegEvent(name, ""));
    Signal(name);
    while (!sending) Sleep(5);
    manager->Terminate();
    EXPECT_TRUE(answered);
    DestroyWindow(window);
}

TEST(EventManager, TerminateFromTheCallbackOrBeforeTheStart) {
    // Created and never started; Terminate must still end it.
    TMutiEventMgnt* never = TMutiEventMgnt::Create(true);
    ASSERT_TRUE(never);
    never->Terminate();

    const std::string name = Name("self");
    TMutiEventMgnt* manager = TMutiEventMgnt::Create(true);
    ASSERT_TRUE(manager);
    HANDLE copy = nullptr;
    // Waits on a duplicate of the thread handle, because the manager's own handle goes away when
    // the manager is freed.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), manager->ThreadHandle(), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    UniqueHandle thread(copy);
    std::atomic<int> calls{0};
    manager->SetOnEventCall([&](const std::string&, const std::string&) {
        ++calls;
        // Terminate runs on the manager's own thread here, so it cannot wait for that thread to
        // end.
        manager->Terminate();
    });
    ASSERT_TRUE(manager->RegEvent(name, ""));
    manager->Start();
    Signal(name);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 30000), WAIT_OBJECT_0) << "the thread ends and frees the manager";
    // Exactly one call: after the Terminate from inside the callback, no further signal is
    // delivered.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace nelto::test
