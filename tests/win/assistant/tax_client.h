#pragma once
// The stand-in tax clients (bin\taxclient\DeZazevozor.exe and AppFrameMain.exe) started and
// stopped by a test, and the maker's info files saved and put back around it.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/win/handles.h"

namespace nelto::test {

struct TaxClientOptions {
    std::string program = "DeZazevozor.exe";  // or "AppFrameMain.exe", or a full path to a copy
    std::string info;                         // info file name in Tarvesk\Common\, empty: none
    std::string ver;                          // its "ver" value
    std::vector<std::string> arguments;       // further arguments, e.g. "GSDKDJBEGIN", "GSDKDJEND"
};

// What the client asks of the assistant's bubble at its start.
struct BizHintRequest {
    std::optional<std::string> show;  // --biz-hint: the request text (UTF-8), written and signalled
    bool hide = false;                // --hide-biz-hint: signalled after it
};

// "<test program folder>taxclient\".
std::string TaxClientFolder();

// A running stand-in client. The constructor returns once the client has written its info file
// and made the bubble's request (a test failure when it does not within 30 s); the destructor stops it.
class TaxClient {
public:
    explicit TaxClient(const TaxClientOptions& options, const BizHintRequest& bizHint = {});
    ~TaxClient();
    TaxClient(const TaxClient&) = delete;
    TaxClient& operator=(const TaxClient&) = delete;

    bool running() const;
    DWORD id() const { return id_; }
    // Asks it to stop and waits for its end (it removes its info file); kills it when it does not
    // end within 10 s. Its exit code, nothing when it had to be killed or never ran.
    std::optional<DWORD> Stop();
    // Ends it at once: its info file stays behind.
    void Kill();

private:
    UniqueHandle process_;
    UniqueHandle stop_;
    DWORD id_ = 0;
};

// Saves "<system drive>Tarvesk\Common\" + each name and removes it for the test; puts the saved
// bytes back (or removes what the test left) afterwards, and removes the folders "Tarvesk\Common"
// and "Tarvesk" again when they did not exist before and are empty.
class ScopedCommonFiles {
public:
    explicit ScopedCommonFiles(std::vector<std::string> names = {"dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini"});
    ~ScopedCommonFiles();
    ScopedCommonFiles(const ScopedCommonFiles&) = delete;
    ScopedCommonFiles& operator=(const ScopedCommonFiles&) = delete;
    static std::string Folder();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    bool hadCommon_ = false;
    bool hadParent_ = false;
};

}  // namespace nelto::test
