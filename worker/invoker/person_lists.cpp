/*
 * Builds and matches the employee lists of the person operations: list lookups that tell absent
 * lists from malformed ones, working lists that are reset or extended, employee keys packed into
 * one text per list and viewed through hash sets, and the snapshot's file names. SplitForUpdate
 * and CompareWithSnapshot each build an EmployeeKeys table first and then a KeyViewSet of views
 * into it, so the table must outlive the set. VerifyFailures is built once per answer and then
 * queried per employee. The name routines check the request ids before joining them, then refuse
 * any result that Windows would open as a device.
 */
#include "worker/invoker/person_lists.h"

#include <string>

#include "common/ascii.h"
#include "common/utf.h"
#include "worker/invoker/invoker_rules.h"

namespace nelto {

namespace {

// A function-local static, so the returned reference stays valid after ListOrEmpty returns, and
// every caller shares one empty array.
const Json& EmptyArray() {
    static const Json empty = Json::array();
    return empty;
}

// Type and number as one unambiguous text: the type's length, a separator and both fields.
std::string PairKey(const Json& employee) {
    // The length prefix keeps type and number apart: type "ab" with number "c" gives "2:abc", type
    // "a" with number "bc" gives "1:abc", so the two pairs never match.
    const std::string type = JsonText(employee, "identificationType");
    return std::to_string(type.size()) + ":" + type + JsonText(employee, "identificationNo");
}


// Whether a file name opens a device instead of a file: its part before the first "." without
// trailing spaces names one, in any case (Windows maps "NUL.json" or "com1 .x" to the device).
bool IsDeviceFileName(std::string_view name) {
    // find gives npos when there is no ".", and substr then takes the whole name; e.g. "nul.json"
    // gives stem "nul", which is upper-cased to "NUL".
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = UpperAscii(c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
        return true;
    }
    // A shorter stem cannot be a port name, and "COM" alone is no device.
    if (stem.size() < 4) return false;
    const std::string_view prefix = std::string_view(stem).substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    // What follows the three letters must be a single digit byte or one two-byte superscript, so
    // "COM10" is not refused.
    const std::string_view digit = std::string_view(stem).substr(3);
    // 0-9, and the superscripts 1, 2 and 3, which Windows takes for the same ports.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

}  // namespace

const Json* FindList(const Json& holder, std::string_view path) {
    const Json* list = JsonFind(holder, path);
    // A null value counts as absent, just like a missing path.
    if (!list || list->is_null()) return nullptr;
    if (!list->is_array()) throw JsonShapeError(std::string(path) + " is not an array");
    return list;
}

const Json& ListOrEmpty(const Json& holder, std::string_view path) {
    const Json* list = FindList(holder, path);
    return list ? *list : EmptyArray();
}

Json& OwnList(Json& holder, const char* key) {
    // A non-object holder (null, array, number) is replaced whole, so holder[key] below always
    // indexes an object.
    if (!holder.is_object()) holder = Json::object();
    // operator[] inserts a null member when the key is missing, and the next line turns that null
    // into [].
    Json& list = holder[key];
    if (list.is_null()) list = Json::array();
    if (!list.is_array()) throw JsonShapeError(std::string(key) + " is not an array");
    return list;
}

Json& ResetList(Json& holder, const char* key) {
    if (!holder.is_object()) holder = Json::object();
    Json& list = holder[key];
    // Overwrites any earlier value, even a non-array, so unlike OwnList this never throws for the
    // value's shape.
    list = Json::array();
    return list;
}

void AppendOrStartList(Json& holder, const char* key, const Json* items) {
    // Only an existing key is extended; its value passes OwnList's checks, so a null becomes []
    // and a non-array throws.
    if (holder.is_object() && holder.contains(key)) {
        Json& list = OwnList(holder, key);
        if (items) {
            for (const Json& item : *items) list.push_back(item);
        }
        return;
    }
    // Without the key (or with a non-object holder) the list starts as a copy of items, or as []
    // when items is null.
    ResetList(holder, key) = items ? *items : Json::array();
}

void AppendEmployeeKey(std::string& out, const Json& employee, EmployeeKeyKind kind) {
    AppendJsonText(out, employee, "identificationType");
    // Only kTypeUnderscoreNumber separates the fields; e.g. type "201" and number "X9" give
    // "201X9", "201_X9", or "201X9A" with name "A".
    if (kind == EmployeeKeyKind::kTypeUnderscoreNumber) out += '_';
    AppendJsonText(out, employee, "identificationNo");
    if (kind == EmployeeKeyKind::kTypeNumberName) AppendJsonText(out, employee, "name");
}

std::string EmployeeKey(const Json& employee, EmployeeKeyKind kind) {
    // Room for the usual fields at once (a type of three, a number of eighteen, a name).
    std::string key;
    key.reserve(kind == EmployeeKeyKind::kTypeNumberName ? 48 : 24);
    AppendEmployeeKey(key, employee, kind);
    return key;
}

EmployeeKeys::EmployeeKeys(const Json& list, EmployeeKeyKind kind) {
    // ends_ holds one end offset per employee, and key i runs from ends_[i-1] (or 0) to ends_[i];
    // e.g. keys "A1" and "B22" give text_ "A1B22" and ends_ {2, 5}, so key 1 is the view of length
    // 3 at offset 2.
    ends_.reserve(list.size());
    // A guess of the text size per key, so that appending usually does not reallocate.
    text_.reserve(list.size() * (kind == EmployeeKeyKind::kTypeNumberName ? 32 : 22));
    for (const Json& employee : list) {
        AppendEmployeeKey(text_, employee, kind);
        ends_.push_back(text_.size());
    }
}

KeyViewSet KeySetOf(const EmployeeKeys& keys) {
    KeyViewSet set;
    set.reserve(keys.size());
    // The set holds views into the text of keys, so it is valid only while keys lives; equal keys
    // collapse into one entry.
    for (std::size_t i = 0; i < keys.size(); ++i) set.insert(keys[i]);
    return set;
}

VerifyFailures::VerifyFailures(const Json& verifyAnswer) {
    // An absent list gives an empty set, so an empty verification answer marks no employee.
    for (const Json& employee : ListOrEmpty(verifyAnswer, "data.employeeList")) pairs_.insert(PairKey(employee));
}

bool VerifyFailures::Contains(const Json& employee) const { return pairs_.count(PairKey(employee)) != 0; }

bool IsVerifyFailure(const Json& employee, const Json& verifyAnswer) {
    // Builds the whole set for this one lookup, which costs the length of the full list on every
    // call.
    return VerifyFailures(verifyAnswer).Contains(employee);
}

void AppendEmployeeList(const Json& answer, Json& accumulator) {
    // FindList passes nullptr for an absent list, and AppendOrStartList then starts [] or leaves
    // an existing list unchanged.
    AppendOrStartList(accumulator, "employeeList", FindList(answer, "data.employeeList"));
}

bool PersonUpdateSetsEmployStatus(std::string_view clientVersion) {
    return VersionAtLeast(clientVersion, "V3.0.027");
}

Json SplitForUpdate(const Json& request, const Json& clientAnswer, Json& update, Json& add, const Json& verifyAnswer) {
    // Both lists are emptied before any early return, so a caller never sees elements from an
    // earlier split.
    ResetList(update, "employeeList");
    ResetList(add, "employeeList");
    update["skipVerify"] = JsonBool(request, "skipVerify");
    // References only now: a key added to an ordered object may move its other values.
    Json& updateList = update["employeeList"];
    Json& addList = add["employeeList"];
    Json dropped = Json::array();

    const Json* client = FindList(clientAnswer, "data.employeeList");
    // Without the client's list nothing is split, and the request's list is not even checked.
    if (!client) return dropped;
    const Json* wanted = FindList(request, "employeeList");
    if (!wanted) throw JsonShapeError("the request has no employeeList");

    // Each key table is declared before the set that views it, so the views stay valid to the end
    // of the function.
    const EmployeeKeys clientKeyList(*client, EmployeeKeyKind::kTypeNumber);
    const KeyViewSet clientKeys = KeySetOf(clientKeyList);
    const VerifyFailures failures(verifyAnswer);
    const EmployeeKeys wantedKeys(*wanted, EmployeeKeyKind::kTypeNumber);
    KeyViewSet seen;
    seen.reserve(wanted->size());
    for (std::size_t i = 0; i < wanted->size(); ++i) {
        const Json& employee = (*wanted)[i];
        // A listed failure is skipped before its key enters seen, so it reaches no call and does
        // not mark its key as seen.
        if (failures.Contains(employee)) continue;
        const std::string_view key = wantedKeys[i];
        // insert's second is false when the key was already seen; e.g. request [A, B, A] with B
        // known to the client sends A to add and B to update, and drops the second A.
        if (!seen.insert(key).second) {
            dropped.push_back(employee);
        } else if (clientKeys.count(key) != 0) {
            updateList.push_back(employee);
        } else {
            addList.push_back(employee);
        }
    }
    return dropped;
}

std::optional<std::string> EmployeeSnapshotText(const Json& answer) {
    const Json* list = JsonFind(answer, "data.employeeList");
    // Unlike FindList this does not throw for a non-array; it returns nothing, so no snapshot is
    // written.
    if (!list || !list->is_array()) return std::nullopt;
    return ToCompactJson(*list);
}

Json CompareWithSnapshot(std::string_view snapshotText, const Json& answer) {
    // Parsed with the same bounds as every text from outside.
    const std::optional<Json> snapshot = ParseJson(snapshotText);
    if (!snapshot || !snapshot->is_array()) throw JsonShapeError("the snapshot is not a JSON array");

    // The name is part of this key, so an employee whose name changed counts as new; e.g. snapshot
    // "201","X9","A" and current "201","X9","B" give different keys, and the current one is
    // reported.
    const EmployeeKeys knownKeys(*snapshot, EmployeeKeyKind::kTypeNumberName);
    const KeyViewSet known = KeySetOf(knownKeys);
    Json result = {{"employeeList", Json::array()}};
    Json& changed = result["employeeList"];
    // An absent current list yields no changes rather than an error.
    const Json& current = ListOrEmpty(answer, "data.employeeList");
    const EmployeeKeys currentKeys(current, EmployeeKeyKind::kTypeNumberName);
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (known.count(currentKeys[i]) == 0) changed.push_back(current[i]);
    }
    return result;
}

bool IsSnapshotId(std::string_view id) {
    // A ".." anywhere is refused, e.g. "a..b", while a single "." passes; an empty id passes too.
    if (!IsValidUtf8(id) || id.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        // C0 controls and DEL.
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
    }
    return true;
}

std::optional<std::string> SnapshotFileName(std::string_view nsrsbh, std::string_view companyId) {
    if (!IsSnapshotId(nsrsbh) || !IsSnapshotId(companyId)) return std::nullopt;
    std::string name;
    name.append(nsrsbh).append("_").append(companyId).append(".json");
    // Ids may hold ".", so the stem can come from nsrsbh alone: nsrsbh "NUL.a" with companyId "b"
    // gives "NUL.a_b.json", whose stem "NUL" is refused.
    if (IsDeviceFileName(name)) return std::nullopt;
    return name;
}

std::optional<std::string> SnapshotTempFileName(std::string_view nsrsbh, std::string_view companyId,
                                                std::string_view tag) {
    // The ids go through SnapshotFileName's checks first, so any ids it refuses are refused here
    // too.
    if (!SnapshotFileName(nsrsbh, companyId) || tag.empty()) return std::nullopt;
    for (const char c : tag) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) return std::nullopt;
    }
    std::string name;
    // The "-" separator and the ".~tmp" ending keep a temporary name from ever matching a
    // snapshot's ".json" name.
    name.append(nsrsbh).append("-").append(companyId).append(".").append(tag).append(".~tmp");
    if (IsDeviceFileName(name)) return std::nullopt;
    return name;
}

std::string NumberedSnapshotName(std::string_view fileName, int number) {
    // The digits go after the extension: "a_b.json" with 7 gives "a_b.json7".
    return std::string(fileName) + std::to_string(number);
}

}  // namespace nelto
