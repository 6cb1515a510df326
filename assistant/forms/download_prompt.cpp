#include "assistant/forms/download_prompt.h"

#include <windows.h>

#include "assistant/http/download_details_rules.h"
#include "assistant/forms/main_form.h"
#include "assistant/forms/prompt_forms.h"
#include "assistant/http/http_header.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/autostart.h"
#include "assistant/http/http_client.h"
#include "assistant/win/kv_env_update.h"
#include "assistant/win/process_util.h"
#include "assistant/win/program_config.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto {

namespace {

DownloadUrlOpener& Opener() {
    static DownloadUrlOpener opener;
    return opener;
}

void OpenUrl(const std::string& url) {
    if (Opener()) {
        Opener()(url);
    } else {
        TProcessUtil::ShellInThread(url, "", 1, SW_SHOWNORMAL);
    }
}

void Track(const char* act) { TCustomHotspotService::Execute(act, "", ""); }

// The installer's address from the service; empty when there is none.
std::string FetchInstallerUrl() {
    const std::string url = DownloadDetailsUrl();
    epWriteLog("\xE8\x8E\xB7\xE5\x8F\x96\xE4\xB8\x8B\xE8\xBD\xBD\xE5\x9C\xB0\xE5\x9D\x80URL\xEF\xBC\x9A" + url);  // 获取下载地址URL：
    UniqueCom<IHttpClient> client = CreateHttpClient();
    if (!client) return {};
    client->SetAgent(kDetailsUserAgent);
    client->SetTimeOut(kDetailsReadTimeOut);
    THttpHeader headers;
    headers.Add("User-Agent", kDetailsUserAgent);
    std::string answer;
    if (!client->Get(url, &headers, nullptr, answer)) return {};
    const std::string address = DetailsAppUrl(answer).value_or(std::string());
    epWriteLog("\xE5\xBE\x97\xE5\x88\xB0\xE7\x9A\x84\xE4\xB8\x8B\xE8\xBD\xBD\xE5\x9C\xB0\xE5\x9D\x80URL\xEF\xBC\x9A" +  // 得到的下载地址URL：
               address);
    return address;
}

// The confirmed uninstall: the own file moved aside (a running program's file usually cannot be
// deleted, so the moved file mostly remains), then, whatever happened, no more ticks, no autostart,
// the parting hint and the end of the program.
void UninstallSelf() {
    try {
        const std::string self = ModuleFileName(nullptr);
        if (!self.empty()) {
            const std::wstring moved = Widen(self + "DEL");
            DeleteFileW(moved.c_str());
            if (MoveFileW(Widen(self).c_str(), moved.c_str())) DeleteFileW(moved.c_str());
        }
    } catch (...) {
        // ignored: the uninstall goes on
    }
    StopMainForm();
    RegAutoStartRun(true);
    ShowLastHint(MainFormWindow());
    CloseMainForm();
}

}  // namespace

bool isDebug() {
    const std::string file = ProgramFolder() + kDebugConfigFile;
    if (!FileExists(file)) return false;
    return ReadIniInteger(file, kDebugConfigSection, kDebugConfigKey) == 1;
}

std::string DownloadDetailsUrl() {
    const bool debug = isDebug();
    const std::string origin =
        debug ? DebugDetailsOrigin(
                    ReadIniValue(ProgramFolder() + kDebugConfigFile, kDebugConfigSection, kDebugHostKey).value_or(""))
              : ConfiguredOrigin();
    return DetailsUrl(origin, debug, getAreaCode());
}

void SetDownloadUrlOpener(DownloadUrlOpener opener) { Opener() = std::move(opener); }

void openDownloadUrl() {
    std::string address;
    try {
        address = FetchInstallerUrl();
        // Only web addresses are opened: the shell would start any program or file the answer
        // named, so anything else counts as no address.
        if (!IsWebAddress(address)) address.clear();
        if (!address.empty()) OpenUrl(address);
    } catch (...) {
        address.clear();
    }
    if (address.empty()) {
        // "对不起！无法下载办税服务中心，请稍候再试！", "提示"
        MessageBoxW(MainFormWindow(),
                    L"\x5BF9\x4E0D\x8D77\xFF01\x65E0\x6CD5\x4E0B\x8F7D\x529E\x7A0E\x670D\x52A1\x4E2D\x5FC3\xFF0C"
                    L"\x8BF7\x7A0D\x5019\x518D\x8BD5\xFF01",
                    L"\x63D0\x793A", MB_ICONINFORMATION | MB_TOPMOST);
    }
}

bool CheckDownLoadRIMTAS() {
    const int result = ShowSetupAsk(MainFormWindow());
    if (result == kPromptInstall) {
        Track("act_click_install");
        openDownloadUrl();
        return true;
    }
    if (result == kPromptUninstall) {
        Track("act_click_unInstall");
        if (ShowConfirm(MainFormWindow()) == kPromptInstall) {
            Track("act_click_unInstall_Enter");
            UninstallSelf();
        } else {
            Track("act_click_unInstall_Cancel");
        }
        return false;
    }
    Track("act_click_closeWindow");
    return false;
}

}  // namespace nelto
