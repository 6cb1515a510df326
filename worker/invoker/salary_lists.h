#pragma once
// Employee lists of the salary sync: which employees the client must add, set employed again or
// is left with, and which of the client's own employees are reported back to the caller; plus
// the small rules around the sync's calls. Portable: no windows.h.
//
// The working objects (add, update, clientOnly, pending, accumulator) are JSON objects holding an
// "employeeList" array. Reading employees, lists and keys follows worker/invoker/person_lists.h (fields
// as text, absent and null lists alike, JsonShapeError for a present list that is not an array).

#include <string_view>

#include "common/json_util.h"
#include "worker/invoker/person_lists.h"

namespace nelto {

// Values the sync writes into the request.
inline constexpr char kEmployStatusDeparted[] = "2";  // "employStatus" asking for departed employees
inline constexpr char kIncomeItemSalary[] = "0101";   // "sdxm" of wages and salaries
inline constexpr char kIncomeItemOther[] = "0401";    // "sdxm" the newer sync ends with

// Which sync a client version gets:
//  - before V3.0.014: the older sync (DoSyncSalaryData), which never sends updates;
//  - V3.0.014 up to, not including, V3.0.027: the newer sync (DoSyncSalaryData_New), which
//    builds the update list but does not send it;
//  - V3.0.027 and later: the newer sync, sending the update list.
// An empty version counts as the oldest.
struct SalarySyncPlan {
    bool newSync;
    bool sendsUpdates;
};
SalarySyncPlan SalarySyncPlanFor(std::string_view clientVersion);

// Splits the caller's employees against the client's (keys kTypeNumber).
//  1. add, update and clientOnly each get "employeeList" := [].
//  2. When the client answer has no "data"."employeeList", nothing more (the request is not read).
//  3. Each element of Request."employeeList", in order: one whose key an earlier request element
//     already had is dropped; one whose key no client employee has goes whole to add; any other
//     becomes a new object {"identificationType", "identificationNo", "name" (texts of the request
//     element), "employStatus": "1", "hired": "1"} in update.
//  4. Each client employee, in order, whose key no request element has becomes a new object
//     {"identificationType", "identificationNo", "name"} in clientOnly (client duplicates each).
// Returns the dropped request elements, in order, for the caller to log.
// Throws JsonShapeError when the client's list is present and the request has no
// "employeeList", or when a list is present but not an array.
[[nodiscard]] Json SplitEmployees(const Json& request, const Json& clientAnswer, Json& add, Json& update,
                                  Json& clientOnly);

// Moves employees the client holds as departed (keys kTypeUnderscoreNumber). Nothing happens
// unless departed."success" is true (JsonBool) and departed has "data"."employeeList". Then:
//  - add is emptied of every key and gets a new "employeeList" with its former elements, in
//    order, except those a departed employee has the key of: each of those becomes a new object
//    {"employStatus": "1", "hired": "1", "name", "identificationNo", "identificationType"}
//    appended to update's "employeeList" (created when missing);
//  - clientOnly likewise, its elements with a departed key dropped.
// Throws JsonShapeError when a list is present but not an array.
void ReclassifyDeparted(const Json& departedAnswer, Json& add, Json& update, Json& clientOnly);

// Drops from clientOnly the employees with an income item record (keys kTypeUnderscoreNumber).
// Nothing happens unless items."success" is true (JsonBool) and items has "data"."taxList". Then
// clientOnly is emptied of every key and gets a new "employeeList" with its former elements, in
// order, except those whose key a taxList element has.
// Throws JsonShapeError when a list is present but not an array.
void RemoveTaxed(const Json& itemsAnswer, Json& clientOnly);

// Adds the add list to the pending answer: when pending has "employeeListAdd", each element of
// add."employeeList" (when present) is appended to it; otherwise pending."employeeListAdd" := a
// copy of add."employeeList", or [] when add has none.
// Throws JsonShapeError when a list is present but not an array.
void AddPendingList(const Json& add, Json& pending);

// Whether holder (add, update, an accumulator) has a non-empty "employeeList" array. A missing
// list counts as empty; throws JsonShapeError when it is present but not an array.
[[nodiscard]] bool HasEmployees(const Json& holder);

// Takes the rows the salary call ("addGZXJInfos") reports back: when its answer has
// "data"."employeeList", holder."employeeList" := a copy of it. True when that list is not empty
// (the step answers "10000403" with holder); false otherwise, holder then being unchanged or
// holding an empty list (the step answers "00000000" and refreshes the client).
// Throws JsonShapeError when the answer's list is present but not an array.
[[nodiscard]] bool TakeRejectedRows(const Json& salaryAnswer, Json& holder);

// Copies "companyId" and "operatorId" of the request, as texts, into the report answer's "data"
// (added at its end when missing, replaced in place otherwise). Throws JsonShapeError when the
// answer has no "data" object.
void CopyReportIds(const Json& request, Json& reportAnswer);

}  // namespace nelto
