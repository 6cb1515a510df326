#pragma once
// Employee lists of the person operations: the keys employees are matched by, the split of a
// caller's list into additions and updates, the verification failures, the accumulation of the
// employees the client reports back, the comparison with a stored snapshot and the snapshot's
// file name. Portable: no windows.h.
//
// Conventions of every routine here and in worker/invoker/salary_lists.h:
//  - Employees are JSON values as the caller and the interface library exchange them. Their
//    fields are read as text with the coercion of JsonText: a number reads as its decimal text, a
//    missing or null field reads as "", and so does every field of an element that is not an
//    object.
//  - A list under a key ("employeeList", "data"."employeeList", "data"."taxList") is present when
//    the key exists and its value is not null; when "data" is missing or not an object, the lists
//    below it are absent. A present list that is not an array raises JsonShapeError.
//  - Objects that go on whole (a request employee sent to add or update, an element reported
//    back) are copied with all their keys; new objects are built with the keys in the order given.
//  - Matching goes through hash sets of keys: long lists cost time in proportion to their length.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json_util.h"

namespace nelto {

// A value of the wrong shape where a routine needs a list (or an object): a present list that is
// not an array, a snapshot text that is not a JSON array, a missing request list that must be
// there. The calling step records "10009905", as for an error raised inside InterfaceCall.
struct JsonShapeError : std::runtime_error {
    explicit JsonShapeError(const std::string& what) : std::runtime_error(what) {}
};

// The list under a dotted path of holder: nullptr when absent (see above); throws JsonShapeError
// when present but not an array.
const Json* FindList(const Json& holder, std::string_view path);
// The list under a dotted path of holder, or an empty array when it is absent; throws as FindList.
const Json& ListOrEmpty(const Json& holder, std::string_view path);
// The list under key of a working object, which is made an object when it is none and gets an
// empty list when the key is absent or null; throws JsonShapeError when the value is another
// non-array. The reference is valid until the next key is added to holder.
Json& OwnList(Json& holder, const char* key);
// holder."key" := [], whatever it held (holder made an object first when it is none). The
// reference is valid until the next key is added to holder.
Json& ResetList(Json& holder, const char* key);
// items appended to holder."key" when holder already has that key (OwnList's rules), else
// holder."key" := a copy of items, or [] without items.
void AppendOrStartList(Json& holder, const char* key, const Json* items);

// New objects of the same members (distinct keys) in the same order, each value a text. Each is
// a copy of a first one made here with null values, which carries the members' hash index along,
// and gets its values in place by position: no key is hashed again per object, and no value made
// twice.
template <std::size_t N>
class TextObjects {
public:
    explicit TextObjects(const char* const (&keys)[N]) {
        Json::object_t& members = *prototype_.get_ptr<Json::object_t*>();
        members.reserve(N);
        for (const char* key : keys) members.emplace(key, Json());
    }
    [[nodiscard]] Json Make(std::string (&&values)[N]) const {
        Json object = prototype_;
        auto member = object.get_ptr<Json::object_t*>()->begin();
        for (std::string& value : values) (member++)->second = std::move(value);
        return object;
    }

private:
    Json prototype_ = Json::object();
};

// Which fields make the key of an employee; texts compared exactly (case included).
enum class EmployeeKeyKind {
    kTypeNumber,            // "identificationType" followed directly by "identificationNo"
    kTypeUnderscoreNumber,  // "identificationType" + "_" + "identificationNo"
    kTypeNumberName,        // "identificationType", "identificationNo" and "name" run together
};
// The key of one employee (any JSON value; a non-object gives the key of empty fields).
std::string EmployeeKey(const Json& employee, EmployeeKeyKind kind);
// EmployeeKey appended to out.
void AppendEmployeeKey(std::string& out, const Json& employee, EmployeeKeyKind kind);

// The keys of a list's employees, in its order, made once into one text (no string per key).
class EmployeeKeys {
public:
    EmployeeKeys(const Json& list, EmployeeKeyKind kind);
    [[nodiscard]] std::size_t size() const { return ends_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

// A set of keys that the keys' text outlives, hashed as our JSON objects hash their member
// names: keys a page chooses cannot all be made to fall into one bucket.
using KeyViewSet = std::unordered_set<std::string_view, JsonKeyHash, std::equal_to<>>;
// Every key of the table (each once).
KeyViewSet KeySetOf(const EmployeeKeys& keys);

// The employees a verification answer lists ("data"."employeeList"), matched by equal
// "identificationType" and equal "identificationNo" (compared field by field, so no two
// different pairs ever match). Built once, then each lookup costs a hash.
class VerifyFailures {
public:
    // Throws JsonShapeError when the answer's list is present but not an array.
    explicit VerifyFailures(const Json& verifyAnswer);
    [[nodiscard]] bool Contains(const Json& employee) const;

private:
    std::unordered_set<std::string, JsonKeyHash, std::equal_to<>> pairs_;
};

// Whether the verification answer lists the employee: it has "data"."employeeList" and an element
// of it has the employee's "identificationType" and "identificationNo". For one lookup; a caller
// with many employees builds VerifyFailures once.
[[nodiscard]] bool IsVerifyFailure(const Json& employee, const Json& verifyAnswer);

// Adds the employees an answer reports back ("data"."employeeList") to the accumulator object:
//  - when the accumulator has "employeeList", each element of the answer's list (when present)
//    is appended to it, in order;
//  - otherwise the accumulator gets "employeeList" := a copy of the answer's list, or [] when the
//    answer has none.
// Throws JsonShapeError when either list is present but not an array.
void AppendEmployeeList(const Json& answer, Json& accumulator);

// Whether updatePersonInfos sets Request."employStatus" := "0" before its calls: clients from
// V3.0.027 on (VersionAtLeast; an empty version is older).
[[nodiscard]] bool PersonUpdateSetsEmployStatus(std::string_view clientVersion);

// Splits the caller's employees between the update and the add calls of the client.
//  1. update."employeeList" := [], add."employeeList" := [], update."skipVerify" := the request's
//     "skipVerify" as a Boolean (JsonBool; absent is false).
//  2. When the client answer has no "data"."employeeList", nothing more (both lists stay empty;
//     the request's list is not read).
//  3. Otherwise each element of Request."employeeList", in order:
//     - one that the verification answer lists (IsVerifyFailure) is skipped;
//     - one whose key (kTypeNumber) an earlier request element already had is dropped;
//     - one whose key a client employee has goes whole to update."employeeList", any other whole
//       to add."employeeList".
// Returns the dropped request elements, in order, for the caller to log. A key the client
// already has thus never reaches add, and no key is sent twice.
// Throws JsonShapeError when the client's list is present and the request has no
// "employeeList", or when a list is present but not an array.
[[nodiscard]] Json SplitForUpdate(const Json& request, const Json& clientAnswer, Json& update, Json& add,
                                  const Json& verifyAnswer);

// The snapshot of the client's list: the compact text (ASCII, other characters as \u escapes) of
// the answer's "data"."employeeList" array; nothing when the answer has no such array (absent or
// not an array: nothing is stored then).
std::optional<std::string> EmployeeSnapshotText(const Json& answer);

// The changes since the snapshot: {"employeeList": [...]} with every element of the answer's
// "data"."employeeList", in order, whose key (kTypeNumberName) no element of the snapshot has.
// An employee whose name changed is therefore reported; one the client no longer has is not.
// The list is empty when the answer has no "data"."employeeList". When there is no snapshot file
// the step answers the client's "data" instead and does not call this.
// Throws JsonShapeError when the snapshot text is not a JSON array (or goes beyond kJsonLimits)
// or the answer's list is present but not an array.
[[nodiscard]] Json CompareWithSnapshot(std::string_view snapshotText, const Json& answer);

// Whether a request value may become part of a snapshot file name ("nsrsbh" and "companyId" both
// go in): valid UTF-8 without "\", "/", ":", "*", "?", '"', "<", ">", "|", without "..", and
// without control characters (C0, DEL, C1). Empty is accepted.
[[nodiscard]] bool IsSnapshotId(std::string_view id);

// The snapshot file's name in the snapshot folder: nsrsbh + "_" + companyId + ".json"; nothing
// when either id is refused by IsSnapshotId, or when the name would open a device (its part before
// the first "." is, without trailing spaces and case, CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9
// or LPT0-9). With nothing, no snapshot file is touched: none is written, and a check answers as
// if there were none.
std::optional<std::string> SnapshotFileName(std::string_view nsrsbh, std::string_view companyId);

// A temporary file's name beside the snapshot while it is written: nsrsbh + "-" + companyId +
// "." + tag + ".~tmp", tag making it unique (for example the process id and a counter); nothing
// when SnapshotFileName refuses the ids or the tag is not a plain run of ASCII letters and digits.
std::optional<std::string> SnapshotTempFileName(std::string_view nsrsbh, std::string_view companyId,
                                                std::string_view tag);

// The name a snapshot that cannot be replaced is moved to: its own name followed by the number
// in decimal (the step draws it from 0 to kMaxSnapshotNumber).
inline constexpr int kMaxSnapshotNumber = 64998;
std::string NumberedSnapshotName(std::string_view fileName, int number);

}  // namespace nelto
