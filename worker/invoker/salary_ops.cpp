// A month's salary data into the client, and the client's declaration state. The sync first makes
// the client's employee list match the caller's (adding new employees, setting known ones employed
// again) and tells the caller which of the client's employees were left out.
#include <windows.h>

#include <string>

#include "worker/database/db_manager.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/invoker/result_texts.h"
#include "worker/invoker/salary_lists.h"
#include "worker/invoker/step_log.h"

namespace nelto {
namespace {


// The request's employees split against the client's active ones (SplitEmployees).
bool SplitAgainstClient(TDKDJInvoker& self, TDKDJInvoker::Calls& calls, Json& add, Json& update, Json& clientOnly) {
    Json client;
    // The client's active employees are requested with the caller's request as it stands, before
    // the newer sync sets "employStatus" on it.
    if (!calls.Call("getPersonInfos", self.Request, client)) return false;
    // SplitEmployees resets all three holders even when the client answer lists no one, and then
    // leaves them empty.
    TDKDJInvoker::LogDroppedEmployees(SplitEmployees(self.Request, client, add, update, clientOnly));
    return true;
}

// Sends a non-empty add list; the employees the client reports back go into the accumulator.
bool SendAdditions(TDKDJInvoker::Calls& calls, const Json& add, Json& accumulator) {
    // An empty or missing add list counts as done, and no call is made.
    if (!HasEmployees(add)) return true;
    Json answer;
    if (!calls.Call("addPersonInfos", add, answer)) return false;
    // The refresh is signalled as soon as the client took the list, before its answer is read.
    TDKDJInvoker::NotifyClientRefresh();
    AppendEmployeeList(answer, accumulator);
    return true;
}

// Sends a non-empty update list, without a second verification, where the client takes updates.
bool SendUpdates(TDKDJInvoker& self, TDKDJInvoker::Calls& calls, Json& update, Json& accumulator) {
    // Versions before V3.0.027 return here without a call, so their update list is built but never
    // reaches the client.
    if (!SalarySyncPlanFor(self.GetREZAVersion()).sendsUpdates || !HasEmployees(update)) return true;
    // The flag is written into update itself, because update is the request that is sent.
    update["skipVerify"] = true;
    Json answer;
    if (!calls.Call("updatePersonInfos", update, answer)) return false;
    TDKDJInvoker::NotifyClientRefresh();
    AppendEmployeeList(answer, accumulator);
    return true;
}

// The salary call, once the employees are in: "10000403" with the rows the client refused, else
// "00000000" with answer and a refresh of the client. What is recorded is moved out of
// accumulator or answerOnSuccess.
bool SendSalaries(TDKDJInvoker& self, TDKDJInvoker::Calls& calls, Json& accumulator, Json& answerOnSuccess) {
    Json answer;
    if (!calls.Call("addGZXJInfos", self.Request, answer)) return false;
    // The refused rows replace accumulator's list, so only those rows are recorded under
    // kSalaryRowsReturned, not employees gathered earlier.
    if (TakeRejectedRows(answer, accumulator)) {
        self.MoveResultData(results::kSalaryRowsReturned.code, &accumulator);
        return false;
    }
    // The success data is recorded before the refresh is signalled; neither happens on the
    // rejection path.
    self.MoveResultData(kSuccessCode, &answerOnSuccess);
    TDKDJInvoker::NotifyClientRefresh();
    return true;
}

}  // namespace

// ---- public operations ----

bool TDKDJInvoker::syncSalaryData(Json& request, Json& result) {
    return Run("syncSalaryData", request, result, [](TDKDJInvoker& self) {
        // A failed login ends the operation before the client version is read.
        if (!self.DoREZALogin()) return false;
        // Example: "V3.0.010" runs DoSyncSalaryData, while "V3.0.014" and later versions run
        // DoSyncSalaryData_New.
        return SalarySyncPlanFor(self.GetREZAVersion()).newSync ? self.DoSyncSalaryData_New() : self.DoSyncSalaryData();
    });
}

bool TDKDJInvoker::getDeclareStateInfo(Json& request, Json& result) {
    return RunAfterLogin("getDeclareStateInfo", request, result, &TDKDJInvoker::DoGetDeclareStateInfo);
}

bool TDKDJInvoker::getKJSDSBGBInfos(Json& request, Json& result) {
    return RunAfterLogin("getKJSDSBGBInfos", request, result, &TDKDJInvoker::DoGetKJSDSBGBInfos);
}

bool TDKDJInvoker::getSDXMInfos(Json& request, Json& result) {
    return RunAfterLogin("getSDXMInfos", request, result, &TDKDJInvoker::DoGetSDXMInfos);
}

bool TDKDJInvoker::addGZXJInfos(Json& request, Json& result) {
    return RunAfterLogin("addGZXJInfos", request, result, &TDKDJInvoker::DoAddGZXJInfos);
}

bool TDKDJInvoker::getLastMonthByFilledInSalary(Json& request, Json& result) {
    return Run("getLastMonthByFilledInSalary", request, result,
               [](TDKDJInvoker& self) { return self.DoREZALoginBySQL() && self.DoGetLastMonthByFilledInSalary(); });
}

// ---- the sync ----

bool TDKDJInvoker::DoSyncSalaryData() {
    StepLog log("DoSyncSalaryData");
    return InterfaceCall({"getPersonInfos", "addPersonInfos", "updatePersonInfos", "addGZXJInfos"},
                         [](TDKDJInvoker& self, Calls& calls) {
                             Json accumulator = Json::object();
                             Json add = Json::object();
                             Json update = Json::object();
                             Json clientOnly = Json::object();
                             if (!SplitAgainstClient(self, calls, add, update, clientOnly)) return false;
                             // With nothing to add or update, the step ends as a success with the
                             // left-out employees as data, and no addGZXJInfos call is made.
                             if (!HasEmployees(add) && !HasEmployees(update)) {
                                 self.SetResultData(kSuccessCode, &clientOnly);
                                 return true;
                             }
                             if (!SendAdditions(calls, add, accumulator)) return false;
                             if (!SendUpdates(self, calls, update, accumulator)) return false;
                             // Any employee the client reported back from either call stops the
                             // sync before the salaries are sent.
                             if (HasEmployees(accumulator)) {
                                 self.SetResultData(results::kEmployeesReturned.code, &accumulator);
                                 return false;
                             }
                             // On success the recorded data is clientOnly, the client's employees
                             // that the caller did not list.
                             return SendSalaries(self, calls, accumulator, clientOnly);
                         });
}

bool TDKDJInvoker::DoSyncSalaryData_New() {
    StepLog log("DoSyncSalaryData_New");
    return InterfaceCall(
        {"getPersonInfos", "addPersonInfos", "updatePersonInfos", "addGZXJInfos", "getSDXMInfos"},
        [](TDKDJInvoker& self, Calls& calls) {
            Json accumulator = Json::object();
            Json add = Json::object();
            Json update = Json::object();
            Json clientOnly = Json::object();
            if (!SplitAgainstClient(self, calls, add, update, clientOnly)) return false;

            // Known to the client as departed: set employed again instead of added, and not
            // reported as left out.
            self.Request["employStatus"] = kEmployStatusDeparted;
            Json departed;
            if (!calls.Call("getPersonInfos", self.Request, departed)) return false;
            // A departed answer that failed or has no list leaves the three holders as
            // SplitEmployees made them.
            ReclassifyDeparted(departed, add, update, clientOnly);
            // The value is set to empty text rather than erased, so later calls carry
            // "employStatus": "".
            self.Request["employStatus"] = "";

            // With an income record of the month the caller has them on its payroll elsewhere.
            if (HasEmployees(clientOnly)) {
                // Both items are queried in turn, and each answer filters clientOnly further. The
                // request keeps "sdxm" set to kIncomeItemOther for the salary call that follows.
                for (const char* item : {kIncomeItemSalary, kIncomeItemOther}) {
                    self.Request["sdxm"] = item;
                    Json items;
                    if (!calls.Call("getSDXMInfos", self.Request, items)) return false;
                    RemoveTaxed(items, clientOnly);
                }
            }
            // pending is clientOnly itself, so the "employeeListAdd" written below is part of the
            // data recorded on success.
            Json& pending = clientOnly;
            // This early end comes before AddPendingList, so its data has no "employeeListAdd".
            if (!HasEmployees(add) && !HasEmployees(update)) {
                self.SetResultData(kSuccessCode, &clientOnly);
                return true;
            }
            if (!SendAdditions(calls, add, accumulator)) return false;
            // The add list is recorded only after addPersonInfos succeeded; a failed call returns
            // before this line.
            AddPendingList(add, pending);
            if (!SendUpdates(self, calls, update, accumulator)) return false;
            // accumulator gets an empty list when neither call reported anyone, and HasEmployees
            // then gives false.
            if (!accumulator.contains("employeeList")) accumulator["employeeList"] = Json::array();
            if (HasEmployees(accumulator)) {
                self.SetResultData(results::kEmployeesReturned.code, &accumulator);
                return false;
            }
            return SendSalaries(self, calls, accumulator, pending);
        });
}

// ---- thin calls ----

bool TDKDJInvoker::DoGetDeclareStateInfo() {
    StepLog log("DoGetDeclareStateInfo");
    return InterfaceCall({"getDeclareStateInfo"}, [](TDKDJInvoker& self, Calls& calls) {
        Json answer;
        if (!calls.Call("getDeclareStateInfo", self.Request, answer)) return false;
        // When data is absent or null, the pointer stays null. rezaVersion is added only to
        // existing data, and otherwise the result is recorded with a null pointer.
        Json* data = answer.contains("data") && !answer["data"].is_null() ? &answer["data"] : nullptr;
        if (data) (*data)["rezaVersion"] = self.GetREZAVersion();
        self.SetResultData(kSuccessCode, data);
        return true;
    });
}

bool TDKDJInvoker::DoGetKJSDSBGBInfos() {
    StepLog log("DoGetKJSDSBGBInfos");
    return InterfaceCall({"getKJSDSBGBInfos"}, [](TDKDJInvoker& self, Calls& calls) {
        Json answer;
        if (!calls.Call("getKJSDSBGBInfos", self.Request, answer)) return false;
        // CopyReportIds throws unless "data" is an object, so answer["data"] below reads an
        // existing member.
        CopyReportIds(self.Request, answer);
        self.SetResultData(kSuccessCode, &answer["data"]);
        return true;
    });
}

bool TDKDJInvoker::DoGetSDXMInfos() {
    StepLog log("DoGetSDXMInfos");
    return AnswerDataOf("getSDXMInfos");
}

bool TDKDJInvoker::DoAddGZXJInfos() {
    StepLog log("DoAddGZXJInfos");
    return InterfaceCall({"addGZXJInfos"}, [](TDKDJInvoker& self, Calls& calls) {
        Json result = Json::object();
        // result serves as both holders. A refusal of two rows records {"employeeList": [r1, r2]}
        // under kSalaryRowsReturned. An empty refusal list records {"employeeList": []} as
        // success, and an answer without the list records {}.
        return SendSalaries(self, calls, result, result);
    });
}

bool TDKDJInvoker::DoGetLastMonthByFilledInSalary() {
    StepLog log("DoGetLastMonthByFilledInSalary");
    (void)CheckKvPortalPath();
    ShowClientFolder();
    if (!IsUsableRequestFolder() || !HasClientProgram()) return false;
    if (DeviceMode) RewriteDbcForDevice(false);
    const std::string required = JsonText(Request, "rezaVersion");
    // An empty "rezaVersion" skips this check. Otherwise, an installed client below that version
    // gets a silent update started, and the step fails with kTooOld.
    if (!required.empty() && !VersionAtLeast(GetREZAVersion(), required)) {
        (void)StartSilentUpdate();
        SetResult(results::kTooOld);
        return false;
    }
    // A database that does not open, also when its library faults, is "10009999".
    const std::optional<Json> answer = DatabaseAnswer(&GetLastMonthByFilledInSalary, Request, ClientFolder);
    // An answer that could not be obtained at all is reported as kDatabase.
    if (!answer) {
        SetResult(results::kDatabase);
        return false;
    }
    const std::string code = JsonText(*answer, "messageCode");
    // A non-empty "messageCode" in the answer becomes the result code, together with its
    // "message", and the step fails.
    if (!code.empty()) {
        SetResultMessage(code, JsonText(*answer, "message"));
        return false;
    }
    // Otherwise the whole database answer is the success data.
    SetResultData(kSuccessCode, &*answer);
    return true;
}

}  // namespace nelto
