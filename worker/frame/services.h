#pragma once
// The worker's service table: one class per service number, each adapting the exchange files to
// one public operation of the invoker, run once under a watchdog.
//
// Threading: the services run on the worker's main thread. The watchdog is a thread of its own
// that waits out the interval: it ends the process whatever the main thread does, also while it
// is blocked inside a client library without processing any message.

#include <windows.h>

#include <memory>
#include <string>

#include "common/json_util.h"
#include "common/win/handles.h"

namespace nelto {

class TNeltoFuncBase {
public:
    TNeltoFuncBase();
    virtual ~TNeltoFuncBase();
    TNeltoFuncBase(const TNeltoFuncBase&) = delete;
    TNeltoFuncBase& operator=(const TNeltoFuncBase&) = delete;

    virtual const char* ClassName() const = 0;
    // Runs the service: 0 when the invoker reported success, -1 otherwise.
    int DoREZAEvent();

    // Starts the watchdog; false when its thread could not be made (nothing may run unguarded).
    [[nodiscard]] bool EnableWatchdog();
    // Publishes the result (file, Return, outParam); false when any of it could not be written.
    [[nodiscard]] bool WriteResponse(const Json& result);

    std::string RequestFile;

protected:
    // The class's invoker operation.
    virtual bool Invoke(Json& request, Json& result) = 0;

private:
    // Ends the process with -1 once the interval passes without watchdogStop_ being set.
    static DWORD WINAPI OnWatchdogTimer(void* interval);
    UniqueHandle watchdogStop_;  // set when the service is over
    UniqueHandle WatchdogTimer;  // the watchdog's thread
};

// Walks the table and runs every entry of that number (there is at most one).
void DispatchService(int number);
void RunService(TNeltoFuncBase& service);

// The service section: the first command-line argument unchanged. The service folder: ours.
const std::string& ServiceSection();
std::string WorkerServicePath();

// Interval of the watchdog: five minutes. Only the test build of the worker program changes it
// (at start, before any service runs); the shipped program has no way to.
DWORD WatchdogInterval();
void SetWatchdogInterval(DWORD milliseconds);

// Ends the process with exit code -1 at once: no unit finalisation, no unloading.
[[noreturn]] void TerminateSelf();

}  // namespace nelto
