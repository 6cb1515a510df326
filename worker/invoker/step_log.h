#pragma once
// The invoker's log lines: one daemon-log line, and the enter/leave pair around a step.

#include <string>
#include <utility>

#include "common/daemon_log.h"
#include "common/log_text.h"

namespace nelto {

inline void InvokerLog(const std::string& line) { DaemonLog().writeDebugLog(line); }

// A request text as it goes into a log line: a page chooses it.
inline std::string Shown(const std::string& text) { return EscapeControlCharacters(text); }

// Logs "LogEnter[TDKDJInvoker.<name>]" now and "LogLeave[TDKDJInvoker.<name>]" when the scope
// ends, also when the step raises. Steps whose leave line carries a value log it themselves.
class StepLog {
public:
    explicit StepLog(std::string name) : name_(std::move(name)) { InvokerLog("LogEnter[TDKDJInvoker." + name_ + "]"); }
    ~StepLog() { InvokerLog("LogLeave[TDKDJInvoker." + name_ + "]"); }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

private:
    std::string name_;
};

}  // namespace nelto
