/*
 * Covers rules on employee lists: keys built from identificationType, identificationNo and name;
 * checks against a verification answer; and appending and splitting lists into update and add
 * requests. It also covers snapshots of a list written as compact ASCII JSON and compared later,
 * and the file names they may use. Most functions read the list from an answer's
 * data.employeeList. A missing or null list there counts as absent, while a list of the wrong type
 * mostly throws JsonShapeError.
 */
#include "worker/invoker/person_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

// Parses JSON text; a malformed literal would throw out of the test.
Json J(const char* text) { return Json::parse(text); }

TEST(PersonLists_EmployeeKey, FieldsAsTextInEachVariant) {
    const struct {
        const char* employee;
        const char* typeNumber;
        const char* underscored;
        const char* withName;
    } cases[] = {
        {R"({"identificationType":"201","identificationNo":"110","name":"张三","x":1})", "201110", "201_110", "201110张三"},
        {R"({"identificationType":201,"identificationNo":110})", "201110", "201_110", "201110"},
        {R"({"name":"A","identificationNo":"7","identificationType":"B"})", "B7", "B_7", "B7A"},
        {R"({"identificationType":null,"identificationNo":true,"name":"a"})", "true", "_true", "truea"},
        {R"({})", "", "_", ""},
        {R"("201110")", "", "_", ""},
    };
    // Every field is read as text: strings as they are, numbers in decimal, true as true, and null
    // or a missing field as empty. A value that is not an object gives empty parts, so the
    // underscored kind still yields _.
    Json list = Json::array();
    for (const auto& c : cases) {
        const Json employee = J(c.employee);
        EXPECT_EQ(EmployeeKey(employee, EmployeeKeyKind::kTypeNumber), c.typeNumber) << c.employee;
        EXPECT_EQ(EmployeeKey(employee, EmployeeKeyKind::kTypeUnderscoreNumber), c.underscored) << c.employee;
        EXPECT_EQ(EmployeeKey(employee, EmployeeKeyKind::kTypeNumberName), c.withName) << c.employee;
        list.push_back(employee);
    }
    // The table of a list's keys holds the same keys, in the list's order; its set holds each once.
    for (const auto kind :
         {EmployeeKeyKind::kTypeNumber, EmployeeKeyKind::kTypeUnderscoreNumber, EmployeeKeyKind::kTypeNumberName}) {
        // EmployeeKeys holds one key per list entry, in list order, for the given kind.
        const EmployeeKeys keys(list, kind);
        ASSERT_EQ(keys.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(keys[i], EmployeeKey(list[i], kind)) << i;
        const KeyViewSet set = KeySetOf(keys);
        // Without the name, the first two rows share 201110 and the last two are both empty, so
        // there are 4 distinct keys. Adding the name separates the first two (201110张三 against
        // 201110), giving 5.
        EXPECT_EQ(set.size(), kind == EmployeeKeyKind::kTypeNumberName ? 5u : 4u);
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(set.count(keys[i]), 1u) << i;
    }
    // An empty list gives an empty table.
    EXPECT_EQ(EmployeeKeys(Json::array(), EmployeeKeyKind::kTypeNumber).size(), 0u);
}

TEST(PersonLists_IsVerifyFailure, SameTypeAndSameNumber) {
    const char* listed = R"({"success":false,"data":{"employeeList":[
        {"identificationType":"201","identificationNo":"1","name":"A"},
        {"identificationType":"20","identificationNo":"11"},
        {"identificationType":"208","identificationNo":5}]}})";
    const struct {
        const char* employee;
        const char* verify;
        bool failed;
    } cases[] = {
        {R"({"identificationType":"201","identificationNo":"1","name":"other"})", listed, true},
        {R"({"identificationType":"201","identificationNo":"2"})", listed, false},
        {R"({"identificationType":"202","identificationNo":"1"})", listed, false},
        {R"({"identificationType":"2011","identificationNo":""})", listed, false},  // not the joined text
        {R"({"identificationType":"208","identificationNo":"5"})", listed, true},    // number read as text
        {R"({"identificationType":"201","identificationNo":"1"})", R"({})", false},
        {R"({"identificationType":"201","identificationNo":"1"})", R"({"data":{"employeeList":null}})", false},
        {R"({"identificationType":"201","identificationNo":"1"})", R"({"data":[]})", false},
    };
    // A verification fails only when an entry has both the same type and the same number, each
    // compared as text, whatever the name. 2011 with an empty number matches nothing, even though
    // 201 with 1 and 20 with 11 join to the same text. An answer without a list, with a null list,
    // or whose data is not an object reports no failure.
    for (const auto& c : cases) EXPECT_EQ(IsVerifyFailure(J(c.employee), J(c.verify)), c.failed) << c.employee << c.verify;
    // A list that is present but not an array is an error, not a miss.
    EXPECT_THROW((void)IsVerifyFailure(J("{}"), J(R"({"data":{"employeeList":{}}})")), JsonShapeError);
}

TEST(PersonLists_AppendEmployeeList, AppendsOrStartsTheList) {
    const struct {
        const char* answer;
        const char* before;
        const char* after;
    } cases[] = {
        {R"({})", R"({})", R"({"employeeList":[]})"},
        {R"({"data":{"employeeList":[{"n":1}]}})", R"({})", R"({"employeeList":[{"n":1}]})"},
        {R"({"data":{"employeeList":[{"n":2},{"n":3}]}})", R"({"employeeList":[{"n":1}]})",
         R"({"employeeList":[{"n":1},{"n":2},{"n":3}]})"},
        {R"({"data":{}})", R"({"employeeList":[{"n":1}]})", R"({"employeeList":[{"n":1}]})"},
        {R"({"data":{"employeeList":[{"n":1}]}})", R"({"k":"v"})", R"({"k":"v","employeeList":[{"n":1}]})"},
        {R"({"data":{"employeeList":null}})", R"({})", R"({"employeeList":[]})"},
        {R"({"data":{"employeeList":[]}})", R"(null)", R"({"employeeList":[]})"},
    };
    // The accumulator's employeeList is created as an empty array when missing, even if the answer
    // has no list. A null accumulator becomes an object, other members are kept, and the answer's
    // entries are appended in order.
    for (const auto& c : cases) {
        Json accumulator = J(c.before);
        AppendEmployeeList(J(c.answer), accumulator);
        EXPECT_EQ(accumulator, J(c.after)) << c.answer << " onto " << c.before;
    }
    Json accumulator = J(R"({"employeeList":[]})");
    // A non-array list in the answer, or in the accumulator, throws instead of being replaced.
    EXPECT_THROW(AppendEmployeeList(J(R"({"data":{"employeeList":"x"}})"), accumulator), JsonShapeError);
    accumulator = J(R"({"employeeList":"x"})");
    EXPECT_THROW(AppendEmployeeList(J(R"({"data":{"employeeList":[]}})"), accumulator), JsonShapeError);
}

TEST(PersonLists_SplitForUpdate, KnownToUpdateNewToAddFirstEntryOfEachKey) {
    const char* client = R"({"data":{"employeeList":[
        {"identificationType":"201","identificationNo":"A","name":"a"},
        {"identificationType":"201","identificationNo":"B","name":"b"},
        {"identificationType":"201","identificationNo":"A","name":"a again"},
        {"identificationType":"201","identificationNo":"C","name":"c"}]}})";
    const char* verifyListsF = R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"F"}]}})";
    const struct {
        const char* request;
        const char* client;
        const char* verify;
        const char* update;
        const char* add;
        const char* dropped;
    } cases[] = {
        // Everyone known: only update, with the request's objects whole and its "skipVerify".
        {R"({"skipVerify":true,"employeeList":[{"identificationType":"201","identificationNo":"B","name":"b2","tel":"1"},
                                               {"identificationType":"201","identificationNo":"A","name":"a"}]})",
         client, "{}",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"B","name":"b2","tel":"1"},
                             {"identificationType":"201","identificationNo":"A","name":"a"}],"skipVerify":true})",
         R"({"employeeList":[]})", "[]"},
        // New and known mixed; "skipVerify" absent is false.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"N"},{"identificationType":"201","identificationNo":"C"}]})",
         client, "{}", R"({"employeeList":[{"identificationType":"201","identificationNo":"C"}],"skipVerify":false})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"N"}]})", "[]"},
        // An employee the verification lists goes nowhere.
        {R"({"skipVerify":"1","employeeList":[{"identificationType":"201","identificationNo":"F"},{"identificationType":"201","identificationNo":"N"},
                                {"identificationType":"201","identificationNo":"A"}]})",
         client, verifyListsF, R"({"employeeList":[{"identificationType":"201","identificationNo":"A"}],"skipVerify":true})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"N"}]})", "[]"},
        // Later entries of a key are dropped, known or new.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"1"},{"identificationType":"201","identificationNo":"N","name":"2"},
                             {"identificationType":"201","identificationNo":"A","name":"3"},{"identificationType":"201","identificationNo":"N","name":"4"}]})",
         client, "{}", R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"1"}],"skipVerify":false})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"2"}]})",
         R"([{"identificationType":"201","identificationNo":"A","name":"3"},{"identificationType":"201","identificationNo":"N","name":"4"}])"},
        // A number matches its text.
        {R"({"employeeList":[{"identificationType":201,"identificationNo":"C"}]})", client, "{}",
         R"({"employeeList":[{"identificationType":201,"identificationNo":"C"}],"skipVerify":false})", R"({"employeeList":[]})", "[]"},
        // No client list: both lists stay empty and the request's list is not read.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"A"}]})", R"({"data":{}})", "{}",
         R"({"employeeList":[],"skipVerify":false})", R"({"employeeList":[]})", "[]"},
        {R"({})", R"({"data":"x"})", "{}", R"({"employeeList":[],"skipVerify":false})", R"({"employeeList":[]})", "[]"},
        // An empty client list: everyone is new.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"A"}]})", R"({"data":{"employeeList":[]}})", "{}",
         R"({"employeeList":[],"skipVerify":false})", R"({"employeeList":[{"identificationType":"201","identificationNo":"A"}]})", "[]"},
    };
    // update starts with a stale entry to show that it is overwritten, not appended to. Known
    // employees, matched by type and number regardless of name, go to update as the request's
    // whole objects, with skipVerify read as a boolean (the string 1 counts as true). Unknown ones
    // go to add. One named in the verification's list goes to neither and is not returned. Later
    // entries repeating a key are returned as dropped, in request order.
    for (const auto& c : cases) {
        Json update = J(R"({"employeeList":[{"old":1}]})");
        Json add = Json::object();
        // When the client answer has no list, or its data is not an object, both outputs become
        // empty lists and the request is never read, so even an empty request passes.
        const Json dropped = SplitForUpdate(J(c.request), J(c.client), update, add, J(c.verify));
        EXPECT_EQ(update, J(c.update)) << c.request;
        EXPECT_EQ(add, J(c.add)) << c.request;
        EXPECT_EQ(dropped, J(c.dropped)) << c.request;
    }
}

TEST(PersonLists_SplitForUpdate, MissingOrMisshapenListsThrow) {
    const struct {
        const char* request;
        const char* client;
        const char* verify;
    } cases[] = {
        {R"({})", R"({"data":{"employeeList":[]}})", "{}"},
        {R"({"employeeList":null})", R"({"data":{"employeeList":[]}})", "{}"},
        {R"({"employeeList":{}})", R"({"data":{"employeeList":[]}})", "{}"},
        {R"({"employeeList":[]})", R"({"data":{"employeeList":"x"}})", "{}"},
        {R"({"employeeList":[]})", R"({"data":{"employeeList":[]}})", R"({"data":{"employeeList":1}})"},
    };
    // Once the client has a list, a request whose employeeList is missing, null or an object
    // throws. So does a client or verification list that is not an array.
    for (const auto& c : cases) {
        Json update = Json::object();
        Json add = Json::object();
        EXPECT_THROW((void)SplitForUpdate(J(c.request), J(c.client), update, add, J(c.verify)), JsonShapeError) << c.request;
    }
}

TEST(PersonLists_PersonUpdateSetsEmployStatus, FromVersion3_0_027) {
    const struct {
        const char* version;
        bool sets;
    } cases[] = {{"V3.0.026", false}, {"V3.0.027", true}, {"v3.0.28", true}, {"V3.1", true}, {"V3.0.014", false}, {"", false}};
    // The status is set from V3.0.027 on, with parts compared as numbers, so v3.0.28 and V3.1
    // qualify and an empty version does not.
    for (const auto& c : cases) EXPECT_EQ(PersonUpdateSetsEmployStatus(c.version), c.sets) << c.version;
}

TEST(PersonLists_EmployeeSnapshotText, CompactAsciiArrayOnly) {
    EXPECT_EQ(EmployeeSnapshotText(J(R"({"data":{"employeeList":[{"name":"张三","identificationNo":"1"}]}})")),
              R"([{"name":"\u5f20\u4e09","identificationNo":"1"}])");
    EXPECT_EQ(EmployeeSnapshotText(J(R"({"data":{"employeeList":[]}})")), "[]");
    // A missing, null or object list gives no text at all rather than an empty array or an
    // exception.
    for (const char* answer : {R"({})", R"({"data":{}})", R"({"data":{"employeeList":{}}})", R"({"data":{"employeeList":null}})"}) {
        EXPECT_FALSE(EmployeeSnapshotText(J(answer))) << answer;
    }
}

TEST(PersonLists_CompareWithSnapshot, NewAndChangedEmployeesInClientOrder) {
    const char* snapshot = R"([{"identificationType":"201","identificationNo":"1","name":"A"},
                              {"identificationType":"201","identificationNo":"2","name":"B"},
                              {"identificationType":"201","identificationNo":"3","name":"C"},
                              {"identificationType":"201","identificationNo":"1","name":"A"}])";
    const struct {
        const char* snapshot;
        const char* answer;
        const char* changed;
    } cases[] = {
        // A renamed employee and a new one are reported; the removed one (3) is not.
        {snapshot,
         R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"4","name":"D","x":1},
                                     {"identificationType":"201","identificationNo":"1","name":"A","x":2},
                                     {"identificationType":"201","identificationNo":"2","name":"B2"}]}})",
         R"([{"identificationType":"201","identificationNo":"4","name":"D","x":1},
             {"identificationType":"201","identificationNo":"2","name":"B2"}])"},
        {snapshot, R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"1","name":"A"}]}})", "[]"},
        {"[]", R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"1","name":"A"}]}})",
         R"([{"identificationType":"201","identificationNo":"1","name":"A"}])"},
        {snapshot, R"({"data":{}})", "[]"},
        {snapshot, R"({})", "[]"},
        {R"([{"identificationType":201,"identificationNo":1,"name":"A"}])",
         R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"1","name":"A"}]}})", "[]"},
    };
    for (const auto& c : cases) {
        // Each client employee whose type, number and name together are not in the snapshot is
        // reported whole, in client order. The renamed 2 and the new 4 show up; extra fields such
        // as x are ignored, and employees absent from the client are not reported. Repeats in the
        // snapshot do no harm, a numeric type or number matches its text, and an answer without a
        // list reports nothing.
        const Json result = CompareWithSnapshot(c.snapshot, J(c.answer));
        EXPECT_EQ(result, Json({{"employeeList", J(c.changed)}})) << c.answer;
    }
}

TEST(PersonLists_CompareWithSnapshot, ASnapshotOfTheAnswerShowsNoChange) {
    const Json answer = J(R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"1","name":"张三"},
                                                      {"identificationType":"201","identificationNo":"2","name":"李四"}]}})");
    // The escaped snapshot text parses back to the same names, so an unchanged answer reports
    // nothing.
    const auto text = EmployeeSnapshotText(answer);
    ASSERT_TRUE(text);
    EXPECT_EQ(CompareWithSnapshot(*text, answer), J(R"({"employeeList":[]})"));
}

TEST(PersonLists_CompareWithSnapshot, ASnapshotThatIsNoArrayThrows) {
    // The snapshot text must parse to an array nested at most kMaxJsonDepth levels, with nothing
    // after it. deep opens one level too many, and nul puts a NUL byte after a valid array.
    const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const std::string nul("[]\0", 3);
    const Json answer = J(R"({"data":{"employeeList":[]}})");
    // Each bad text throws JsonShapeError: an object, empty text, cut-off text, a JSON string
    // holding [], excess depth and a trailing NUL.
    for (const std::string& text : {std::string("{}"), std::string(""), std::string("[1,"), std::string("\"[]\""), deep, nul}) {
        EXPECT_THROW((void)CompareWithSnapshot(text, answer), JsonShapeError) << text;
    }
    // An answer list that is an object throws as well, even with a valid snapshot.
    EXPECT_THROW((void)CompareWithSnapshot("[]", J(R"({"data":{"employeeList":{}}})")), JsonShapeError);
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    // Exactly kMaxJsonDepth levels is still accepted, so the limit is inclusive.
    EXPECT_NO_THROW((void)CompareWithSnapshot(deepest, answer));
}

TEST(PersonLists_IsSnapshotId, RefusesPathPartsAndControls) {
    const struct {
        std::string id;
        bool accepted;
    } cases[] = {
        {"", true},
        {"91330106MA2CF7KX3T", true},
        {"company-01_x.y", true},
        {"公司1", true},
        {"..", false},
        {"a..b", false},
        {"..\\..\\x", false},
        {"a\\b", false},
        {"a/b", false},
        {"C:x", false},
        {"a*", false},
        {"a?", false},
        {"a\"", false},
        {"a<", false},
        {"a>", false},
        {"a|b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"a\xC2\x85", false},  // U+0085, a C1 control
        {"a\xC2\xA0", true},   // U+00A0 is no control
        {"a\xFF", false},      // not UTF-8
        {"\xC0\xAE\xC0\xAE", false},  // an overlong "..", not UTF-8
    };
    // Ids are refused for any .. pair, either slash, a colon, the characters * ? " < > |, C0 and
    // C1 controls, DEL, and text that is not valid UTF-8, overlong forms included. Other UTF-8,
    // such as CJK letters or U+00A0, and the empty id are accepted.
    for (const auto& c : cases) EXPECT_EQ(IsSnapshotId(c.id), c.accepted) << c.id;
}

TEST(PersonLists_SnapshotFileName, FromBothIdsUnlessRefused) {
    const struct {
        const char* nsrsbh;
        const char* companyId;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"91330106MA2CF7KX3T", "1001", "91330106MA2CF7KX3T_1001.json"},
        {"9133", "", "9133_.json"},
        {"", "", "_.json"},
        {"9133", "..\\..\\Windows\\x", nullptr},
        {"..\\x", "1", nullptr},
        {"9133", "a/b", nullptr},
        {"NUL.x", "1", nullptr},   // "NUL.x_1.json" opens the null device
        {"con .a", "1", nullptr},
        {"COM1.", "1", nullptr},
        {"LPT9.a", "", nullptr},
        {"NUL", "1", "NUL_1.json"},  // "NUL_1" is a file name
        {"COM10.a", "1", "COM10.a_1.json"},
    };
    for (const auto& c : cases) {
        // The name is nsrsbh, an underscore, companyId, then .json. It is refused when either id
        // is refused, or when it starts with a device name such as NUL, CON, COM1 or LPT9 in any
        // case, followed by a dot with optional spaces before it. NUL_1 and COM10 are ordinary
        // names.
        const auto name = SnapshotFileName(c.nsrsbh, c.companyId);
        if (c.name) {
            EXPECT_EQ(name, std::string(c.name)) << c.nsrsbh << " " << c.companyId;
        } else {
            // A refused name must be an empty optional.
            EXPECT_FALSE(name) << c.nsrsbh << " " << c.companyId;
        }
    }
}

TEST(PersonLists_SnapshotTempFileName, BesideTheSnapshotWithAPlainTag) {
    // The temporary name joins the ids with a hyphen, then adds the tag and .~tmp. The same id and
    // device-name checks apply.
    EXPECT_EQ(SnapshotTempFileName("9133", "1001", "1a2B"), std::string("9133-1001.1a2B.~tmp"));
    EXPECT_FALSE(SnapshotTempFileName("9133", "..", "1"));
    EXPECT_FALSE(SnapshotTempFileName("NUL.a", "1", "1"));
    // An empty tag, or one holding a dot, a backslash, a hyphen or a space, is refused; a tag of
    // letters and digits passes.
    for (const char* tag : {"", "a.b", "a\\b", "-", "x y"}) EXPECT_FALSE(SnapshotTempFileName("9133", "1", tag)) << tag;
    // A numbered name is the snapshot name with the number's decimal digits appended, up to
    // kMaxSnapshotNumber, which is 64998.
    EXPECT_EQ(NumberedSnapshotName("9133_1001.json", 0), "9133_1001.json0");
    EXPECT_EQ(NumberedSnapshotName("9133_1001.json", kMaxSnapshotNumber), "9133_1001.json64998");
}

}  // namespace
}  // namespace nelto

namespace nelto {
namespace {

// Objects made from one first object have its members in its order with their own values, each
// independent of the others, and are found by key as any parsed object.
TEST(PersonLists_TextObjects, MembersInOrderWithTheirOwnValues) {
    // The three member names are given once; each Make pairs them with three values in that order.
    const TextObjects<3> maker({"b", "a", "c"});
    Json first = maker.Make({"1", "", "三"});
    const Json second = maker.Make({"x", "y", "z"});
    EXPECT_EQ(ToCompactJson(first), R"({"b":"1","a":"","c":"\u4e09"})");
    EXPECT_EQ(ToCompactJson(second), R"({"b":"x","a":"y","c":"z"})");
    // Changing or adding members on one made object leaves the other untouched. Lookup by key
    // works as on a parsed object, and the result equals the same object parsed from text.
    first["a"] = "changed";
    first["d"] = "added";
    EXPECT_EQ(JsonText(second, "a"), "y");
    EXPECT_EQ(JsonText(first, "a"), "changed");
    EXPECT_EQ(first, Json::parse(R"({"b":"1","a":"changed","c":"三","d":"added"})"));
}

}  // namespace
}  // namespace nelto
