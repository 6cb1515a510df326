#pragma once
// The rewrite of the client's database configuration file, piece by piece (ChangeDBCFile in
// worker/dbc/dbc_change.h runs it whole). Paths are UTF-8; configuration texts are UTF-8 in memory
// and in the system ANSI code page (GBK) in the file. Everything runs on the calling thread.

#include <windows.h>

#include <string>

#include "common/win/handles.h"

namespace nelto {

// A lock across processes as the client's other readers of the .dbc take it: a named auto-reset
// event created signalled, plus a critical section for the threads of this process. Lock waits
// for the event at most the time-out and goes on when the wait timed out, so it only makes
// holders take turns; the rewrite adds a lock of its own (see TDBCChangeService).
class TAbsMutexEvent {
public:
    TAbsMutexEvent(const std::string& name, DWORD timeoutMs);
    TAbsMutexEvent(const TAbsMutexEvent&) = delete;
    TAbsMutexEvent& operator=(const TAbsMutexEvent&) = delete;
    void Lock();
    void Unlock();

private:
    UniqueHandle event_;
    CriticalSection lock_;
    DWORD timeoutMs_;
};

// The process-wide lock of the .dbc's decipher step ("{F1620SE-I0D5-1R2A-A396-E74D6DCBCB18}",
// 3000 ms), created on first use, freed when the program ends.
TAbsMutexEvent& DBCFileLock();

// Deciphers the framed .dbc into its plain bytes under DBCFileLock, through a temporary copy
// beside it that is removed again on every path. False with errorText on failure.
[[nodiscard]] bool DecryptDBCToText(const std::string& dbcPath, std::string& text, std::string& errorText);
// Replaces the .dbc with the framed cipher of text (bytes), through a temporary plain file of
// this call alone, removed again on every path. The .dbc is replaced as a whole: a failure leaves
// the old one intact. False with errorText on failure.
[[nodiscard]] bool EncryptTextToDBC(const std::string& dbcPath, const std::string& text, std::string& errorText);

// One rewrite job.
//
// Our workers serialise the whole read-modify-write of one .dbc with a named mutex of their own,
// derived from the file's canonical path: DBCFileLock gives up after 3000 ms and covers only the
// read, so two workers could otherwise each write back their own copy.
class TDBCChangeService {
public:
    // Re-points every database path of the .dbc to the same tail under newBaseFolder and writes
    // the file back when a path changed. Never throws; failures are in ErrorText and the log.
    void ChangeDBCFile(const std::string& dbcPath, const std::string& newBaseFolder);

    // The deciphered configuration (UTF-8).
    [[nodiscard]] bool GetXmlContent(std::string& xml);
    // Enciphers the configuration text (UTF-8) into the .dbc.
    [[nodiscard]] bool SaveXmlContenttoFile(const std::string& xml);

    static std::string ExtractPathTail(const std::string& path);
    // The tail under the new base folder.
    std::string BuildNewPath(const std::string& tail) const;

    const std::string& ErrorText() const { return errorText_; }

private:
    void Rewrite();

    std::string errorText_;
    std::string dbcPath_;
    std::string newBaseFolder_;
};

// How long a rewrite waits for another worker's rewrite of the same .dbc before it leaves the file
// alone; a worker that ended while holding it does not count.
inline constexpr DWORD kDbcRewriteWaitMs = 60000;

}  // namespace nelto
