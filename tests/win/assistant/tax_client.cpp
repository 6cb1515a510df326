#include "tests/win/assistant/tax_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// One argument as CommandLineToArgvW reads it back: quotes escaped, backslashes before them doubled.
std::string QuoteArgument(const std::string& text) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::optional<std::string> ReadIfExists(const std::string& path) {
    if (!FileExists(path)) return std::nullopt;
    return ReadBytes(path);
}

}  // namespace

std::string TaxClientFolder() { return ProgramFolder() + "taxclient\\"; }

TaxClient::TaxClient(const TaxClientOptions& options, const BizHintRequest& bizHint) {
    static std::atomic<unsigned> serial{0};
    const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
    const std::string stopName = "NeltoTestTaxClientStop_" + tag;
    const std::string readyName = "NeltoTestTaxClientReady_" + tag;
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(stopName).c_str()));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, Widen(readyName).c_str()));
    if (!stop_ || !ready) {
        ADD_FAILURE() << "cannot make the events " << stopName;
        return;
    }

    const bool fullPath = options.program.find('\\') != std::string::npos;
    std::string command = Quote(fullPath ? options.program : TaxClientFolder() + options.program);
    for (const std::string& a : options.arguments) command += " " + a;
    if (!options.info.empty()) command += " --info " + Quote(options.info) + " --ver " + Quote(options.ver);
    if (bizHint.show) command += " --biz-hint " + QuoteArgument(*bizHint.show);
    if (bizHint.hide) command += " --hide-biz-hint";
    // A client forgotten by a failing test ends by itself.
    command += " --stop-event " + stopName + " --ready-event " + readyName + " --lifetime 300000";

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring wide = Widen(command);
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
        return;
    }
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    id_ = pi.dwProcessId;
    const HANDLE both[] = {ready.get(), process_.get()};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, 30000);
    EXPECT_EQ(woke, WAIT_OBJECT_0) << command << " did not get ready";
}

TaxClient::~TaxClient() { Stop(); }

bool TaxClient::running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

std::optional<DWORD> TaxClient::Stop() {
    if (!process_) return std::nullopt;
    if (stop_) SetEvent(stop_.get());
    if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
        Kill();
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

void TaxClient::Kill() {
    if (!process_) return;
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 10000);
    }
}

std::string ScopedCommonFiles::Folder() { return SystemDriveRoot() + "Tarvesk\\Common\\"; }

ScopedCommonFiles::ScopedCommonFiles(std::vector<std::string> names)
    : hadCommon_(DirectoryExists(Folder())), hadParent_(DirectoryExists(SystemDriveRoot() + "Tarvesk")) {
    for (std::string& name : names) {
        const std::string path = Folder() + name;
        saved_.emplace_back(std::move(name), ReadIfExists(path));
        if (FileExists(path)) {
            EXPECT_TRUE(DeleteFileUtf8(path)) << path;
        }
    }
}

ScopedCommonFiles::~ScopedCommonFiles() {
    for (const auto& [name, bytes] : saved_) {
        const std::string path = Folder() + name;
        if (bytes) {
            EXPECT_TRUE(ForceDirectories(Folder()));
            WriteBytes(path, *bytes);
        } else if (FileExists(path)) {
            EXPECT_TRUE(DeleteFileUtf8(path)) << path;
        }
    }
    // Only empty folders go.
    if (!hadCommon_) RemoveDirectoryW(Widen(Folder()).c_str());
    if (!hadParent_) RemoveDirectoryW(Widen(SystemDriveRoot() + "Tarvesk").c_str());
}

}  // namespace nelto::test
