/*
 * Sorts a salary request's employees against what the tax client reports, into lists to add, to
 * update and of client-only employees, then refines those lists with later client answers.
 * SplitEmployees rebuilds all three lists. ReclassifyDeparted and RemoveTaxed then filter add and
 * clientOnly in place. AddPendingList carries add's list into a pending record. The split keys
 * employees by kTypeNumber, while the later filters key both sides by kTypeUnderscoreNumber. A
 * request without employeeList, or a report answer without a data object, throws JsonShapeError.
 */
#include "worker/salary_lists.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "worker/invoker_rules.h"

namespace nelto {

namespace {

// Duplicate keys collapse, so the set can be smaller than the list.
std::unordered_set<std::string> KeysOf(const Json& list, EmployeeKeyKind kind) {
    std::unordered_set<std::string> keys;
    keys.reserve(list.size());
    for (const Json& employee : list) keys.insert(EmployeeKey(employee, kind));
    return keys;
}



// holder := {"employeeList": [its former elements whose key is not in keys]}; every other key of
// holder goes. Each element left out is handed to leftOut.
template <typename LeftOut>
void KeepOthers(Json& holder, const std::unordered_set<std::string>& keys, LeftOut leftOut) {
    // A holder that is not an object counts as having an empty list. The former list is held in
    // its own value before holder is replaced by an empty object.
    Json former = holder.is_object() ? ListOrEmpty(holder, "employeeList") : Json::array();
    holder = Json::object();
    Json& kept = OwnList(holder, "employeeList");
    for (Json& employee : former) {
        // The filter always keys by kTypeUnderscoreNumber, so the sets passed in must be built
        // with that same kind.
        if (keys.count(EmployeeKey(employee, EmployeeKeyKind::kTypeUnderscoreNumber)) != 0) {
            leftOut(employee);
        } else {
            kept.push_back(std::move(employee));
        }
    }
}

}  // namespace

// Two thresholds give two flags. For example, "V3.0.020" gives true then false, "V3.0.027" or
// later gives both true, and anything below "V3.0.014" gives both false.
SalarySyncPlan SalarySyncPlanFor(std::string_view clientVersion) {
    return {VersionAtLeast(clientVersion, "V3.0.014"), VersionAtLeast(clientVersion, "V3.0.027")};
}

// Returns the request employees whose key repeats an earlier one. The first occurrence is
// classified and each later one is dropped.
Json SplitEmployees(const Json& request, const Json& clientAnswer, Json& add, Json& update, Json& clientOnly) {
    ResetList(add, "employeeList");
    ResetList(update, "employeeList");
    ResetList(clientOnly, "employeeList");
    Json dropped = Json::array();

    const Json* client = FindList(clientAnswer, "data.employeeList");
    // Without a client list, all three lists stay empty and nothing is dropped, even if the
    // request has no employeeList.
    if (!client) return dropped;
    const Json* wanted = FindList(request, "employeeList");
    if (!wanted) throw JsonShapeError("the request has no employeeList");

    // Each client key is made once, for the set and for the pass over the client's list.
    std::vector<std::string> clientKeyList;
    clientKeyList.reserve(client->size());
    for (const Json& employee : *client) clientKeyList.push_back(EmployeeKey(employee, EmployeeKeyKind::kTypeNumber));
    // The set only views strings owned by clientKeyList, which must outlive it and must not grow
    // after this.
    const std::unordered_set<std::string_view> clientKeys(clientKeyList.begin(), clientKeyList.end());
    Json& addList = add["employeeList"];
    Json& updateList = update["employeeList"];
    Json& clientOnlyList = clientOnly["employeeList"];
    std::unordered_set<std::string> wantedKeys;
    wantedKeys.reserve(wanted->size());
    for (const Json& employee : *wanted) {
        // With request keys A, B, A, the second A is dropped. The first A goes to update only if
        // the client lists A too.
        const auto [key, first] = wantedKeys.insert(EmployeeKey(employee, EmployeeKeyKind::kTypeNumber));
        if (!first) {
            dropped.push_back(employee);
        } else if (clientKeys.count(*key) == 0) {
            addList.push_back(employee);
        } else {
            // An update entry keeps only identity and name, with employStatus and hired set to
            // "1".
            updateList.push_back(TextObject({{"identificationType", JsonText(employee, "identificationType")},
                                             {"identificationNo", JsonText(employee, "identificationNo")},
                                             {"name", JsonText(employee, "name")},
                                             {"employStatus", "1"},
                                             {"hired", "1"}}));
        }
    }
    // Index i pairs each client employee with the key made for it above. Client employees whose
    // key the request lacks become clientOnly, each duplicate included.
    for (std::size_t i = 0; i < client->size(); ++i) {
        if (wantedKeys.count(clientKeyList[i]) != 0) continue;
        const Json& employee = (*client)[i];
        clientOnlyList.push_back(TextObject({{"identificationType", JsonText(employee, "identificationType")},
                                             {"identificationNo", JsonText(employee, "identificationNo")},
                                             {"name", JsonText(employee, "name")}}));
    }
    return dropped;
}

void ReclassifyDeparted(const Json& departedAnswer, Json& add, Json& update, Json& clientOnly) {
    // Without a true success flag or a data.employeeList, all three lists are left as they were.
    if (!JsonBool(departedAnswer, "success")) return;
    const Json* departed = FindList(departedAnswer, "data.employeeList");
    if (!departed) return;
    const auto keys = KeysOf(*departed, EmployeeKeyKind::kTypeUnderscoreNumber);
    // Check update's list before add changes, so that a failure leaves all three as they were.
    OwnList(update, "employeeList");
    (void)ListOrEmpty(clientOnly, "employeeList");
    // Departed employees the request meant to add move to update as re-hired entries. The same
    // keys also leave clientOnly.
    KeepOthers(add, keys, [&update](const Json& employee) {
        update["employeeList"].push_back({{"employStatus", "1"},
                                          {"hired", "1"},
                                          {"name", JsonText(employee, "name")},
                                          {"identificationNo", JsonText(employee, "identificationNo")},
                                          {"identificationType", JsonText(employee, "identificationType")}});
    });
    KeepOthers(clientOnly, keys, [](const Json&) {});
}

void RemoveTaxed(const Json& itemsAnswer, Json& clientOnly) {
    if (!JsonBool(itemsAnswer, "success")) return;
    const Json* taxed = FindList(itemsAnswer, "data.taxList");
    if (!taxed) return;
    // Employees in the answer's taxList leave clientOnly, and KeepOthers also discards
    // clientOnly's other keys.
    KeepOthers(clientOnly, KeysOf(*taxed, EmployeeKeyKind::kTypeUnderscoreNumber), [](const Json&) {});
}

void AddPendingList(const Json& add, Json& pending) {
    const Json* added = FindList(add, "employeeList");
    // An existing employeeListAdd is extended, and it stays unchanged when add has no list.
    // Otherwise it is created from add's list, or empty.
    if (pending.is_object() && pending.contains("employeeListAdd")) {
        Json& list = OwnList(pending, "employeeListAdd");
        if (added) {
            for (const Json& employee : *added) list.push_back(employee);
        }
        return;
    }
    ResetList(pending, "employeeListAdd") = added ? *added : Json::array();
}

bool HasEmployees(const Json& holder) {
    const Json* list = FindList(holder, "employeeList");
    return list && !list->empty();
}

bool TakeRejectedRows(const Json& salaryAnswer, Json& holder) {
    const Json* rows = FindList(salaryAnswer, "data.employeeList");
    if (!rows) return false;
    // The holder's list is replaced by the rows. With no list in the answer, holder is left as it
    // was and the result is false.
    ResetList(holder, "employeeList") = *rows;
    return !rows->empty();
}

void CopyReportIds(const Json& request, Json& reportAnswer) {
    // Both shape checks run before any write, so a throw leaves the answer unchanged. Any
    // companyId and operatorId already in data are overwritten.
    if (!reportAnswer.is_object()) throw JsonShapeError("the report answer is not an object");
    const auto data = reportAnswer.find("data");
    if (data == reportAnswer.end() || !data->is_object()) throw JsonShapeError("the report answer has no data");
    (*data)["companyId"] = JsonText(request, "companyId");
    (*data)["operatorId"] = JsonText(request, "operatorId");
}

}  // namespace nelto
