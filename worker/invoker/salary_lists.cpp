/*
 * Sorts the caller's employees against the client's into three holders (add, update, clientOnly),
 * then narrows them with later client answers and shapes the answers of the salary step. Every
 * holder is a JSON object whose "employeeList" array is rebuilt rather than edited element by
 * element. KeepOthers is the shared filter: it replaces a holder with only its unmatched elements.
 * SplitEmployees must run first, since it resets all three holders; ReclassifyDeparted and
 * RemoveTaxed then only move or drop elements. Keys are built once per list by EmployeeKeys and
 * looked up as string views in a KeyViewSet.
 */
#include "worker/invoker/salary_lists.h"

#include <string>
#include <utility>

#include "worker/invoker/invoker_rules.h"

namespace nelto {

namespace {

// holder := {"employeeList": [its former elements whose key is not in keys]}; every other key of
// holder goes. Each element left out is handed to leftOut.
template <typename LeftOut>
void KeepOthers(Json& holder, const KeyViewSet& keys, LeftOut leftOut) {
    // The former list is moved out, not copied, once it is known to be a list (or absent).
    Json former = Json::array();
    // A holder that is not an object, or that has no list, starts from an empty former list and
    // still ends as {"employeeList": []}.
    if (holder.is_object() && FindList(holder, "employeeList")) former = std::move(holder["employeeList"]);
    // Example: {"employeeList": [a, b], "x": 1}, with b's key in keys, becomes {"employeeList":
    // [a]}; b goes to leftOut and "x" is dropped.
    holder = Json::object();
    Json& kept = OwnList(holder, "employeeList");
    for (Json& employee : former) {
        // Both callers build their key sets with kTypeUnderscoreNumber, the same kind made here,
        // while SplitEmployees uses kTypeNumber.
        if (keys.count(EmployeeKey(employee, EmployeeKeyKind::kTypeUnderscoreNumber)) != 0) {
            // Elements that are left out stay untouched in former, so leftOut sees them whole;
            // only kept elements are moved out.
            leftOut(employee);
        } else {
            kept.push_back(std::move(employee));
        }
    }
}

}  // namespace

// Example: "V3.0.020" gives {true, false}, so it runs the newer sync, which builds its update list
// but does not send it.
SalarySyncPlan SalarySyncPlanFor(std::string_view clientVersion) {
    return {VersionAtLeast(clientVersion, "V3.0.014"), VersionAtLeast(clientVersion, "V3.0.027")};
}

Json SplitEmployees(const Json& request, const Json& clientAnswer, Json& add, Json& update, Json& clientOnly) {
    ResetList(add, "employeeList");
    ResetList(update, "employeeList");
    ResetList(clientOnly, "employeeList");
    Json dropped = Json::array();

    const Json* client = FindList(clientAnswer, "data.employeeList");
    // Returning here, before the request is read, means a request without "employeeList" does not
    // throw when the client lists no one.
    if (!client) return dropped;
    const Json* wanted = FindList(request, "employeeList");
    if (!wanted) throw JsonShapeError("the request has no employeeList");

    // Each key is made once, for its set and for the pass over its list.
    const EmployeeKeys clientKeyList(*client, EmployeeKeyKind::kTypeNumber);
    const KeyViewSet clientKeys = KeySetOf(clientKeyList);
    const EmployeeKeys wantedKeyList(*wanted, EmployeeKeyKind::kTypeNumber);
    Json& addList = add["employeeList"];
    Json& updateList = update["employeeList"];
    Json& clientOnlyList = clientOnly["employeeList"];
    // Make fills the fields by position in this order, so the trailing "1", "1" become
    // employStatus and hired.
    const TextObjects<5> updated({"identificationType", "identificationNo", "name", "employStatus", "hired"});
    const TextObjects<3> leftOut({"identificationType", "identificationNo", "name"});
    KeyViewSet wantedKeys;
    wantedKeys.reserve(wanted->size());
    for (std::size_t i = 0; i < wanted->size(); ++i) {
        const Json& employee = (*wanted)[i];
        // wantedKeys stores views of wantedKeyList's keys, and wantedKeyList stays alive until the
        // function returns.
        const std::string_view key = wantedKeyList[i];
        // The first element with a key wins. Example: in request [A, B, A2], A2 has A's key and
        // only B is on the client. A goes to add, B goes to update, and A2 goes to the returned
        // list.
        if (!wantedKeys.insert(key).second) {
            dropped.push_back(employee);
        } else if (clientKeys.count(key) == 0) {
            addList.push_back(employee);
        } else {
            updateList.push_back(updated.Make({JsonText(employee, "identificationType"),
                                               JsonText(employee, "identificationNo"), JsonText(employee, "name"),
                                               "1", "1"}));
        }
    }
    for (std::size_t i = 0; i < client->size(); ++i) {
        // Keys of dropped duplicates are already in wantedKeys, so they still hide the matching
        // client employee.
        if (wantedKeys.count(clientKeyList[i]) != 0) continue;
        const Json& employee = (*client)[i];
        clientOnlyList.push_back(leftOut.Make({JsonText(employee, "identificationType"),
                                               JsonText(employee, "identificationNo"), JsonText(employee, "name")}));
    }
    return dropped;
}

void ReclassifyDeparted(const Json& departedAnswer, Json& add, Json& update, Json& clientOnly) {
    if (!JsonBool(departedAnswer, "success")) return;
    const Json* departed = FindList(departedAnswer, "data.employeeList");
    if (!departed) return;
    const EmployeeKeys departedKeys(*departed, EmployeeKeyKind::kTypeUnderscoreNumber);
    const KeyViewSet keys = KeySetOf(departedKeys);
    // Check update's list before add changes, so that a failure leaves all three as they were.
    OwnList(update, "employeeList");
    (void)ListOrEmpty(clientOnly, "employeeList");
    const TextObjects<5> returning({"employStatus", "hired", "name", "identificationNo", "identificationType"});
    // Each returning employee leaves add and is appended, in add's order, to the list that OwnList
    // secured above.
    KeepOthers(add, keys, [&update, &returning](const Json& employee) {
        update["employeeList"].push_back(returning.Make({"1", "1", JsonText(employee, "name"),
                                                         JsonText(employee, "identificationNo"),
                                                         JsonText(employee, "identificationType")}));
    });
    // clientOnly is filtered with the same departed keys; its matches are discarded without being
    // recorded.
    KeepOthers(clientOnly, keys, [](const Json&) {});
}

void RemoveTaxed(const Json& itemsAnswer, Json& clientOnly) {
    if (!JsonBool(itemsAnswer, "success")) return;
    const Json* taxed = FindList(itemsAnswer, "data.taxList");
    if (!taxed) return;
    // taxedKeys is a named local so that it lives through the KeepOthers call that uses the set
    // made from it.
    const EmployeeKeys taxedKeys(*taxed, EmployeeKeyKind::kTypeUnderscoreNumber);
    KeepOthers(clientOnly, KeySetOf(taxedKeys), [](const Json&) {});
}

void AddPendingList(const Json& add, Json& pending) {
    // When add has no list, FindList gives null and pending's list is started empty.
    AppendOrStartList(pending, "employeeListAdd", FindList(add, "employeeList"));
}

bool HasEmployees(const Json& holder) {
    const Json* list = FindList(holder, "employeeList");
    // A missing list and an empty one both give false.
    return list && !list->empty();
}

bool TakeRejectedRows(const Json& salaryAnswer, Json& holder) {
    const Json* rows = FindList(salaryAnswer, "data.employeeList");
    if (!rows) return false;
    // The client's rows replace holder's list as a copy; an empty rows list still replaces it,
    // leaving [] in holder.
    ResetList(holder, "employeeList") = *rows;
    return !rows->empty();
}

void CopyReportIds(const Json& request, Json& reportAnswer) {
    if (!reportAnswer.is_object()) throw JsonShapeError("the report answer is not an object");
    const auto data = reportAnswer.find("data");
    // Both checks come before any write, so a malformed answer is left unchanged when the error is
    // thrown.
    if (data == reportAnswer.end() || !data->is_object()) throw JsonShapeError("the report answer has no data");
    (*data)["companyId"] = JsonText(request, "companyId");
    (*data)["operatorId"] = JsonText(request, "operatorId");
}

}  // namespace nelto
