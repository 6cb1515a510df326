#pragma once
// One action becomes one run of an external program: the worker "Httpd.Nelto.exe" with the
// service number, or (funcId 20) the withholding client itself with an enciphered parameter.
// Request and result travel through the exchange files; the wait processes window messages.
//
// Threading: any host thread. ServiceLock() serialises the whole exchange within the process; it
// is re-entrant, so a call reached again through the message processing of the wait runs its own
// complete exchange nested inside the outer one.

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/json_util.h"
#include "common/win/handles.h"

namespace nelto {

CriticalSection& ServiceLock();

// params: the request parameters (an object); result: the result envelope's text (the program's,
// the time-out result or the missing-component result).
void CallREZAServ(const Json& params, std::string& result, std::uint32_t serviceNumber);

// The pause between the end of a run and the reading of its result files: 1000 ms. Only the
// plug-in's test build (NELTO_PLUGIN_TEST_BUILD) sets another, when it loads.
inline constexpr DWORD kPauseAfterRunMs = 1000;
void SetPauseAfterRun(DWORD ms);

// Starts file through the shell and waits as the mode says (1: until it ends or one whole timeout
// passes without input for this thread, processing messages, and never longer than totalLimit in
// all, however much input comes; 2: until it is idle for input; else no wait). exitCode: the
// program's exit code, 259 while it runs, -1 when unreadable, or the system error of a failed
// start. Returns whether it started. process receives the handle, if any. A WM_QUIT taken from the
// queue during the wait is posted again (same exit code) after it.
bool ShellExecuteAndWait(const std::string& file, const std::string& parameters, const std::string& folder,
                         UniqueHandle& process, DWORD& exitCode, DWORD timeout, int showCommand, int waitMode,
                         DWORD totalLimit = INFINITE);

// The longest wait for one run, in milliseconds: the worker's watchdog ends it after 300 000 ms
// of service, and half a minute more covers its start and its result. Every request waits at
// most this long, whatever its "timeOut" ("-1", any negative or larger number): ServiceLock is
// held for the whole wait, so one request could otherwise hold up every later one for good.
inline constexpr DWORD kWaitBoundMs = 330000;
// kWaitBoundMs. Only the plug-in's test build (NELTO_PLUGIN_TEST_BUILD) sets another, when it
// loads (tests do not wait five minutes).
DWORD WaitBound();
void SetWaitBound(DWORD ms);
// The wait of one run for the request parameters: "timeOut" (a number or a numeric text; 300000
// when its text is empty), at most WaitBound(); a negative number (an unsigned wait: -1 had no
// limit) waits WaitBound().
DWORD WaitLimit(const Json& params);

// {"messageCode":"99999998","message":"处理失败","data":{"text":...}} as compact text.
std::string MissingComponentResult();

// Key and parameter of the client start (service number 20).
inline constexpr char kClientStartKey[] = "Tc8vRo2KmYw5sPz=";
std::string ClientStartArgument(const std::string& servicePath);

// The service folder of this plug-in: the parent of the folder holding the library.
std::string ServicePath();

}  // namespace nelto
