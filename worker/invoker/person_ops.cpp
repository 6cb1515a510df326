// The client's employee list of one company: read it, keep a snapshot of it, report what changed
// since the snapshot, and bring it up to date from the caller's list.
#include <windows.h>

#include <algorithm>
#include <string>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "worker/cipher/file_cipher.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/person_lists.h"
#include "worker/invoker/step_log.h"

namespace nelto {
namespace {

void Log(const std::string& line) { InvokerLog(line); }

// Relative to the client's folder; SnapshotFile and SaveEmployeeSnapshot both put ClientFolder in
// front of it.
constexpr char kSnapshotFolder[] = "AppModules\\RODUD\\TempNelto\\";

// Writes all of text into a new file; false (and no file left) when any part fails.
bool WriteNewFile(const std::string& path, const std::string& text) {
    const std::wstring wide = Widen(path);
    bool written = false;
    {
        // CREATE_NEW fails when the file already exists, and share mode 0 keeps other openers out
        // while it is written.
        UniqueFile file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        // written turns true once the file exists, so an empty text is still flushed and kept.
        written = true;
        std::size_t done = 0;
        while (written && done < text.size()) {
            // Chunks of at most 1 MiB keep each count within a DWORD.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
            DWORD count = 0;
            // A short write counts as a failure, just as a failed call does.
            written = WriteFile(file.get(), text.data() + done, chunk, &count, nullptr) && count == chunk;
            done += count;
        }
        written = written && FlushFileBuffers(file.get());
    }
    // The handle is closed at the end of the block above, before this delete.
    if (!written) DeleteFileW(wide.c_str());
    return written;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    // MOVEFILE_REPLACE_EXISTING overwrites the target, and MOVEFILE_WRITE_THROUGH returns only
    // once the move is on disk.
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The snapshot file of the request's company, or nothing when the request's ids may not name one.
std::optional<std::string> SnapshotFile(const TDKDJInvoker& self) {
    const std::string nsrsbh = JsonText(self.Request, "nsrsbh");
    const std::string companyId = JsonText(self.Request, "companyId");
    const std::optional<std::string> name = SnapshotFileName(nsrsbh, companyId);
    // Refused ids are logged, and the caller then leaves the snapshot alone.
    if (!name) {
        Log("人员快照名称无效：" + Shown(nsrsbh) + "," + Shown(companyId));
        return std::nullopt;
    }
    return self.ClientFolder + kSnapshotFolder + *name;
}

}  // namespace

// ---- public operations ----

bool TDKDJInvoker::getPersonInfos(Json& request, Json& result) {
    // Each public operation hands its step to RunAfterLogin under the operation's name.
    return RunAfterLogin("getPersonInfos", request, result, &TDKDJInvoker::DoGetPersonInfos);
}

bool TDKDJInvoker::savePersonInfos(Json& request, Json& result) {
    return RunAfterLogin("savePersonInfos", request, result, &TDKDJInvoker::DoSavePersonInfos);
}

bool TDKDJInvoker::checkPersonInfos(Json& request, Json& result) {
    return RunAfterLogin("checkPersonInfos", request, result, &TDKDJInvoker::DoCheckPersonInfos);
}

bool TDKDJInvoker::updatePersonInfos(Json& request, Json& result) {
    return RunAfterLogin("updatePersonInfos", request, result, &TDKDJInvoker::DoUpdatePersonInfos);
}

// ---- steps ----

bool TDKDJInvoker::DoGetPersonInfos() {
    StepLog log("DoGetPersonInfos");
    return WithClientEmployees([](TDKDJInvoker& self, Json& answer) {
        // The snapshot is taken first, while the answer is still whole; then its "data" (or
        // nullptr when there is none) becomes the result.
        self.SaveEmployeeSnapshot(answer);
        const auto data = answer.find("data");
        self.MoveResultData(kSuccessCode, data != answer.end() ? &*data : nullptr);
    });
}

bool TDKDJInvoker::DoSavePersonInfos() {
    StepLog log("DoSavePersonInfos");
    return WithClientEmployees([](TDKDJInvoker& self, Json& answer) {
        self.SaveEmployeeSnapshot(answer);
        // Answers only the success code with an empty message; the list itself is only kept as the
        // snapshot.
        self.SetResultMessage(kSuccessCode, "");
    });
}

bool TDKDJInvoker::DoCheckPersonInfos() {
    StepLog log("DoCheckPersonInfos");
    return WithClientEmployees([](TDKDJInvoker& self, Json& answer) { self.CompareWithSnapshot(answer); });
}

bool TDKDJInvoker::WithClientEmployees(void (*then)(TDKDJInvoker& self, Json& answer)) {
    // Only getPersonInfos is declared; when the call fails the lambda returns false and then is
    // never run.
    return InterfaceCall({"getPersonInfos"}, [then](TDKDJInvoker& self, Calls& calls) {
        Json answer;
        if (!calls.Call("getPersonInfos", self.Request, answer)) return false;
        then(self, answer);
        return true;
    });
}

void TDKDJInvoker::LogDroppedEmployees(const Json& dropped) {
    for (const Json& employee : dropped) {
        // The underscore key keeps type and number readable apart in the log.
        Log("重复的人员，已忽略：" + Shown(EmployeeKey(employee, EmployeeKeyKind::kTypeUnderscoreNumber)));
    }
}

void TDKDJInvoker::SaveEmployeeSnapshot(const Json& answer) {
    // A snapshot is a convenience for the next check: nothing here fails the operation.
    try {
        // Checked first, so an answer without a list array touches no file.
        const std::optional<std::string> text = EmployeeSnapshotText(answer);
        if (!text) return;
        const std::optional<std::string> file = SnapshotFile(*this);
        if (!file) return;
        const std::string folder = ClientFolder + kSnapshotFolder;
        if (!ForceDirectories(folder)) {
            Log("人员快照目录创建失败：" + folder);
            return;
        }
        // A name of this process's own: two workers saving at once never write into one file.
        static unsigned counter = 0;
        // E.g. process 4120 on its third save gets tag "4120n3" and the temporary name
        // nsrsbh-companyId.4120n3.~tmp.
        const std::string tag = std::to_string(GetCurrentProcessId()) + "n" + std::to_string(++counter);
        const std::optional<std::string> tempName =
            SnapshotTempFileName(JsonText(Request, "nsrsbh"), JsonText(Request, "companyId"), tag);
        if (!tempName) return;
        const std::string temp = folder + *tempName;
        // The temporary file is created new and flushed, so the move below swaps in a complete
        // file.
        if (!WriteNewFile(temp, *text)) {
            Log("人员快照写入失败：" + temp + "," + std::to_string(GetLastError()));
            return;
        }
        if (ReplaceFile(temp, *file)) return;
        // The snapshot is held open by someone: move it aside under a numbered name, then retry.
        const DWORD error = GetLastError();
        // A number from 0 to kMaxSnapshotNumber; e.g. a xor of 65000 gives 65000 % 64999 = 1, so
        // the snapshot is moved to a name ending "json1".
        const int number = static_cast<int>((GetTickCount() ^ GetCurrentProcessId()) % (kMaxSnapshotNumber + 1));
        const std::string aside = NumberedSnapshotName(*file, number);
        // This move has no MOVEFILE_REPLACE_EXISTING, so an existing numbered file stops it; the
        // retry runs only when the old snapshot was moved away.
        if (MoveFileExW(Widen(*file).c_str(), Widen(aside).c_str(), MOVEFILE_WRITE_THROUGH) && ReplaceFile(temp, *file)) {
            return;
        }
        // Both errors are logged: the one from the first replace and the one from the last call.
        Log("人员快照替换失败：" + *file + "," + std::to_string(error) + "," + std::to_string(GetLastError()));
        // The temporary file is removed so that no stray copy remains.
        DeleteFileW(Widen(temp).c_str());
    } catch (const std::exception& e) {
        // Any exception is logged and swallowed, so the operation still answers.
        Log(std::string("SaveEmployeeSnapshot:") + e.what());
    }
}

void TDKDJInvoker::CompareWithSnapshot(const Json& answer) {
    const std::optional<std::string> file = SnapshotFile(*this);
    // Without a usable name or without the file, the client's whole "data" is answered instead of
    // the changes.
    if (!file || !FileExists(*file)) {
        SetResultData(kSuccessCode, JsonFind(answer, "data"));
        return;
    }
    std::string text;
    // A read failure throws like a malformed snapshot, so the operation fails instead of reporting
    // every employee as new.
    if (!LoadFileToString(*file, text)) throw JsonShapeError("the snapshot cannot be read: " + *file);
    const Json changed = nelto::CompareWithSnapshot(text, answer);
    SetResultData(kSuccessCode, &changed);
}

bool TDKDJInvoker::DoUpdatePersonInfos() {
    StepLog log("DoUpdatePersonInfos");
    return InterfaceCall(
        {"getPersonInfos", "addPersonInfos", "updatePersonInfos", "verifyPersonInfos"},
        [](TDKDJInvoker& self, Calls& calls) {
            Json accumulator = {{"employeeList", Json::array()}};
            // Set before the first call, so getPersonInfos and verifyPersonInfos both receive it.
            if (PersonUpdateSetsEmployStatus(self.GetREZAVersion())) self.Request["employStatus"] = "0";
            Json client;
            // A failed read of the client's list ends the step before anything is changed.
            if (!calls.Call("getPersonInfos", self.Request, client)) return false;
            Json verify = Json::object();
            if (!JsonBool(self.Request, "skipVerify")) {
                // A failed verification is no failure: what it lists is left out and reported.
                (void)calls.Call("verifyPersonInfos", self.Request, verify, false);
                // The employees the verification lists go into the result first, whether or not
                // the call succeeded.
                AppendEmployeeList(verify, accumulator);
            }
            Json update = Json::object();
            Json add = Json::object();
            // With skipVerify set, verify stays {}, so no employee is skipped as a failure.
            TDKDJInvoker::LogDroppedEmployees(SplitForUpdate(self.Request, client, update, add, verify));
            // Computed before either call, so an empty side makes no call at all.
            const bool adding = !add["employeeList"].empty();
            const bool updating = !update["employeeList"].empty();
            if (adding) {
                Json answer;
                // Adding runs before updating; a failed add returns before any update and sets no
                // result.
                if (!calls.Call("addPersonInfos", add, answer)) return false;
                NotifyClientRefresh();
                AppendEmployeeList(answer, accumulator);
            }
            if (updating) {
                Json answer;
                if (!calls.Call("updatePersonInfos", update, answer)) return false;
                NotifyClientRefresh();
                AppendEmployeeList(answer, accumulator);
            }
            // The result lists the verification failures first, then what the add call reported
            // back, then what the update call reported back.
            self.SetResultData(kSuccessCode, &accumulator);
            return true;
        });
}

}  // namespace nelto
