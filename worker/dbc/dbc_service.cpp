/*
 * Rewrites the database paths in the client's enciphered .dbc configuration. ChangeDBCFile takes a
 * per-file named mutex and calls Rewrite. Rewrite deciphers the file through a temporary copy
 * under the shared DBCFileLock, parses it with MSXML, re-points each LOCALDB and DATASOURCE path
 * to a new base folder, then pretty-prints the XML and enciphers it back. The file is written only
 * when some path changed. Errors end up in errorText_ and the daemon log rather than leaving
 * ChangeDBCFile.
 */
#include "worker/dbc/dbc_service.h"

#include <random>
#include <stdexcept>

#include "common/daemon_log.h"
#include "common/format.h"
#include "common/log_text.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "worker/dbc/dbc_rules.h"
#include "worker/dbc/dbc_xml.h"
#include "worker/cipher/file_cipher.h"
#include "worker/dbc/named_lock.h"

namespace nelto {
namespace {

// Name and time-out of the event shared with the client's other readers of the .dbc; a named event
// is shared only when the names match.
constexpr char kDbcFileLockName[] = "{F1620SE-I0D5-1R2A-A396-E74D6DCBCB18}";
constexpr DWORD kDbcFileLockTimeOutMs = 3000;

// A path as it goes into a log line: it comes from a request.
std::string LogPath(const std::string& path) { return EscapeControlCharacters(path); }

// The deciphered copy's path beside the .dbc, one that does not exist yet.
std::string FreeTempPath(const std::string& dbcPath) {
    // Seeded once per process from the tick count and process id; later calls continue the same
    // sequence.
    static std::mt19937 random(GetTickCount() ^ GetCurrentProcessId());
    std::uniform_int_distribution<unsigned> draw(0, 998);
    std::string path;
    // Up to 100 stamped names, each with a draw from 0 to 998; the empty string, when every one
    // exists, is taken as failure by the caller.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = DbcTempPath(dbcPath, LocalStamp17(), draw(random));
        if (!FileExists(path)) return path;
    }
    return {};
}

// Holds the named mutex of one .dbc's rewrite for a scope. The name comes from the canonical
// path, upper-cased, so every spelling of the file takes the same mutex. A worker that ended while
// holding it left the file as a whole (the write replaces it atomically): going on is safe.
class DbcRewriteLock : public NamedMutexLock {
public:
    explicit DbcRewriteLock(const std::string& dbcPath)
        : NamedMutexLock(Widen(DbcLockName(UpperCanonicalPath(dbcPath))), kDbcRewriteWaitMs) {}
};

// Writes its line when the scope ends by any path, exceptions included. It keeps only the pointer,
// so the text must outlive the object; string literals do.
class LogLeave {
public:
    explicit LogLeave(const char* line) : line_(line) {}
    ~LogLeave() { DaemonLog().writeDebugLog(line_); }
    LogLeave(const LogLeave&) = delete;
    LogLeave& operator=(const LogLeave&) = delete;

private:
    const char* line_;
};

// Passwords are masked before the configuration reaches the log.
void LogConfiguration(const char* title, const std::string& xml) {
    DaemonLog().writeDebugLog(std::string(title) + "\r\n" + MaskPasswordTexts(xml));
}

// Re-points one database path (LOCALDB or DATASOURCE) of a binding, keeping the tail saved in its
// backup child. True when it changed.
bool RepointPath(TXMLNodeBinding& node, const wchar_t* pathName, const wchar_t* backupName,
                 const TDBCChangeService& service) {
    // A missing or empty path child is left alone and counts as no change.
    if (!node.HasChild(pathName)) return false;
    const std::string oldPath = node.ChildText(pathName);
    if (oldPath.empty()) return false;
    std::string tail;
    if (node.HasChild(backupName)) tail = node.ChildText(backupName);
    // A saved tail wins over one taken from the current path. After a first run to base A records
    // the tail, a later run to base B reuses that same tail instead of extracting it from A's
    // path.
    if (tail.empty()) tail = TDBCChangeService::ExtractPathTail(oldPath);
    const std::string newPath = service.BuildNewPath(tail);
    // An equal path is not rewritten, so a run to the same base reports no change.
    if (newPath == oldPath) return false;
    node.SetChildText(pathName, newPath);
    node.SetChildText(backupName, tail);
    return true;
}

}  // namespace

// ---- TAbsMutexEvent ----

TAbsMutexEvent::TAbsMutexEvent(const std::string& name, DWORD timeoutMs)
    : event_(CreateEventW(nullptr, FALSE, TRUE, Widen(name).c_str())), timeoutMs_(timeoutMs) {}

// The critical section comes first, so only one thread of this process waits on the event. The
// auto-reset event lets one waiter through and resets itself.
void TAbsMutexEvent::Lock() {
    lock_.Enter();
    // Goes on after the time-out as well: a holder that hangs must not stop every worker.
    if (event_) WaitForSingleObject(event_.get(), timeoutMs_);
}

// The event is signalled before the critical section is left, so the next holder of either can
// pass.
void TAbsMutexEvent::Unlock() {
    if (event_) SetEvent(event_.get());
    lock_.Leave();
}

// A function-local static, created on the first call with initialisation that C++11 makes
// thread-safe.
TAbsMutexEvent& DBCFileLock() {
    static TAbsMutexEvent lock(kDbcFileLockName, kDbcFileLockTimeOutMs);
    return lock;
}

// ---- decipher and encipher ----

bool DecryptDBCToText(const std::string& dbcPath, std::string& text, std::string& errorText) {
    // Taken before any file access. The Unlock struct releases it on every return and on an
    // exception.
    TAbsMutexEvent& lock = DBCFileLock();
    lock.Lock();
    struct Unlock {
        TAbsMutexEvent& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{lock};
    try {
        // The whole file is read only to test that it can be read; a failure gives the
        // missing-file text.
        std::string probe;
        if (!LoadFileToString(dbcPath, probe)) {
            errorText = FormatText("文件%s不存在", dbcPath.c_str());
            return false;
        }
        const std::string tempPath = FreeTempPath(dbcPath);
        if (tempPath.empty()) {
            errorText = CipherErrorText(kDecryptUnexpected);
            return false;
        }
        // The copy holds the plain configuration, passwords included: never left behind.
        const ScopedFileRemoval removal(tempPath);
        const int code = FileDecrypt(dbcPath, tempPath, kClientFileKey);
        if (code != kCipherOk) {
            errorText = CipherErrorText(code);
            return false;
        }
        std::string plain;
        if (!LoadFileToString(tempPath, plain)) {
            errorText = CipherErrorText(kDecryptUnexpected);
            return false;
        }
        // text is assigned only on success, so a caller's string stays as it was on any failure.
        text = std::move(plain);
        return true;
    } catch (const std::exception&) {
        errorText = CipherErrorText(kDecryptUnexpected);
        return false;
    }
}

bool EncryptTextToDBC(const std::string& dbcPath, const std::string& text, std::string& errorText) {
    try {
        // The plain file goes under the program folder, not beside the .dbc.
        const std::string tempFolder = ProgramFolder() + "Temp\\";
        (void)ForceDirectories(tempFolder);
        // The plain configuration, passwords included: a file of this call alone, never left behind.
        const std::string tempPath = CreateUniqueFile(tempFolder, "tmpSour.app");
        const ScopedFileRemoval removal(tempPath);
        // A name that could not be made and a failed write both report kEncryptNoSource.
        if (tempPath.empty() || !SaveStringToFile(tempPath, text)) {
            errorText = CipherErrorText(kEncryptNoSource);
            return false;
        }
        const int code = FileEncrypt(tempPath, dbcPath, kClientFileKey);
        if (code != kCipherOk) {
            errorText = CipherErrorText(code);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        errorText = CipherErrorText(kEncryptUnexpected);
        return false;
    }
}

// ---- TDBCChangeService ----

std::string TDBCChangeService::ExtractPathTail(const std::string& path) { return nelto::ExtractPathTail(path); }

std::string TDBCChangeService::BuildNewPath(const std::string& tail) const {
    return nelto::BuildNewPath(newBaseFolder_, tail);
}

bool TDBCChangeService::GetXmlContent(std::string& xml) {
    try {
        // Checked first, so a missing file gets its own message rather than the decipher error.
        if (!FileExists(dbcPath_)) {
            errorText_ = FormatText("File [%s] not found!", dbcPath_.c_str());
            return false;
        }
        std::string bytes;
        std::string error;
        if (!DecryptDBCToText(dbcPath_, bytes, error)) {
            errorText_ = FormatText("FileDecrypt File [%s]  ErrInfo:[%s]", dbcPath_.c_str(), error.c_str());
            return false;
        }
        // An empty plain text counts as failure, so Rewrite stops before parsing.
        if (bytes.empty()) {
            errorText_ = FormatText("warning FileDecrypt File [%s]  Content is Empty ", dbcPath_.c_str());
            return false;
        }
        // Converts the bytes from the system ANSI code page to UTF-8.
        xml = FromAnsi(bytes);
        return true;
    } catch (const std::exception&) {
        // Fails without setting errorText_.
        return false;
    }
}

bool TDBCChangeService::SaveXmlContenttoFile(const std::string& xml) {
    try {
        std::string error;
        // Converts back to the ANSI code page, the file's encoding.
        if (!EncryptTextToDBC(dbcPath_, ToAnsi(xml), error)) {
            errorText_ = FormatText("FileEncrypt [%s] Err :[%s]", dbcPath_.c_str(), error.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        errorText_ = std::string("TDBCChangeService.SaveXmlContenttoFile err :") + e.what();
        return false;
    }
}

void TDBCChangeService::ChangeDBCFile(const std::string& dbcPath, const std::string& newBaseFolder) {
    DaemonLog().writeDebugLog("LogEnter[TDBCChangeService.ChangeDBCFile]");
    const LogLeave leave("LogLeave[TDBCChangeService.ChangeDBCFile]");
    try {
        // Set before the lock is taken, so the catch handlers can log the path.
        dbcPath_ = dbcPath;
        newBaseFolder_ = newBaseFolder;
        // Held to the end of the try, covering the read, the edit and the write-back.
        const DbcRewriteLock rewriteLock(dbcPath_);
        // A wait that times out leaves the file untouched and is logged as an error.
        if (!rewriteLock.held()) throw std::runtime_error("another rewrite of the file did not end in time");
        Rewrite();
    } catch (const std::exception& e) {
        // The path comes from a request, so control characters are escaped first.
        DaemonLog().writeLogFmt("TDBCChangeService.ChangeDBC File:[%s] ,err :[%s]", LogPath(dbcPath_).c_str(),
                                e.what());
    } catch (...) {
        DaemonLog().writeLogFmt("TDBCChangeService.ChangeDBC File:[%s] ,err :[%s]", LogPath(dbcPath_).c_str(),
                                "unknown error");
    }
}

void TDBCChangeService::Rewrite() {
    std::string xml;
    // Returns with errorText_ set, before COM is started.
    if (!GetXmlContent(xml)) return;
    // Declared first: released last, after every COM object below.
    const ScopedComInit com;
    if (!com.usable()) throw std::runtime_error("COM cannot be used on this thread");
    UniqueCom<IXMLDOMDocument> document;
    std::optional<TXMLDBCONFIGType> root;
    // Throws when the text does not parse. root stays empty when the root element is not DBCONFIG,
    // and then nothing is written.
    LoadDBCONFIG(xml, document, root);
    if (!root) return;
    std::optional<TXMLDATABASESType> databases = root->Get_DATABASES();
    // Snapshot taken before any edit, for the before/after log lines.
    const std::string before = NodeXml(document.get());

    bool changed = false;
    // Without DATABASES the count is 0, changed stays false and nothing is written.
    const std::size_t count = databases ? databases->Count() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        TXMLDATABASEType database = databases->Get_Item(i);
        // Each call sits in its own if, so both paths of every DATABASE are re-pointed even after
        // an earlier change.
        if (RepointPath(database, L"LOCALDB", L"LOCALDB_BAKUP", *this)) changed = true;
        std::optional<TXMLDETAILSType> details = database.Get_DETAILS();
        if (details && RepointPath(*details, L"DATASOURCE", L"DATASOURCE_BAKUP", *this)) changed = true;
    }
    if (!changed) return;

    std::string formatted;
    try {
        LogConfiguration("before ChangeXML:", before);
        LogConfiguration("After ChangeXML:", NodeXml(document.get()));
        // Wraps the document so the printer sees MSXML nodes through IXmlFormatNode.
        const TMsxmlFormatNode node(document.get());
        formatted = FormatXmlNode(&node, "");
        LogConfiguration("End FormatXml:", formatted);
    } catch (const std::exception& e) {
        DaemonLog().writeDebugLog(std::string("TDBCChangeService.GetFormatXmlData  waring  Err:") + e.what());
        // Fallback when printing fails: the root's raw MSXML text, with a declaration naming GBK
        // to match the ANSI bytes written to the file.
        formatted = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n" + NodeXml(root->Node());
    }
    (void)SaveXmlContenttoFile(formatted);
}

}  // namespace nelto
