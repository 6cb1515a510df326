/*
 * Runs one rewrite with a fresh TDBCChangeService between enter and leave debug lines.
 */
#include "worker/dbc/dbc_change.h"

#include "common/daemon_log.h"
#include "worker/dbc/dbc_service.h"

namespace nelto {

void ChangeDBCFile(const std::string& dbcPath, const std::string& newBaseFolder) {
    DaemonLog().writeDebugLog("LogEnter[ChangeDBCFile]");
    // Every exception is dropped, so the leave line is still written.
    try {
        TDBCChangeService service;
        service.ChangeDBCFile(dbcPath, newBaseFolder);
    } catch (...) {
    }
    DaemonLog().writeDebugLog("LogLeave[ChangeDBCFile]");
}

}  // namespace nelto
