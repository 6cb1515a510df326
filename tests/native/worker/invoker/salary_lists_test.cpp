/*
 * Tests the employee-list helpers of a salary sync against exact Json results. SalarySyncPlanFor
 * picks the sync from a client version. SplitEmployees sorts request employees against the
 * client's list into add, update and client-only objects. ReclassifyDeparted moves departed
 * employees from add to update, RemoveTaxed drops client-only employees with income records, and
 * AddPendingList merges the add list into the pending object. The answer readers are HasEmployees,
 * TakeRejectedRows and CopyReportIds, and misshapen lists must raise JsonShapeError. The last test
 * runs the helpers in the order a newer sync calls them and checks the lists that come out.
 */
#include "worker/invoker/salary_lists.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

// Parses a case's JSON text, so each table row can hold plain JSON literals instead of built Json
// values.
Json J(const char* text) { return Json::parse(text); }

// The table marks two thresholds: the new sync starts at V3.0.014 and updates are sent from
// V3.0.027. A lower-case "v3.1" still counts as newer, while an empty version gets neither.
TEST(SalaryLists_SalarySyncPlanFor, VersionWindows) {
    const struct {
        const char* version;
        bool newSync;
        bool sendsUpdates;
    } cases[] = {
        {"V3.0.010", false, false}, {"V3.0.013", false, false}, {"V3.0.014", true, false}, {"V3.0.020", true, false},
        {"V3.0.026", true, false},  {"V3.0.027", true, true},   {"V3.0.030", true, true},  {"v3.1", true, true},
        {"V2.9.999", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        // The version text goes in unchanged, so the plan depends only on that string.
        const SalarySyncPlan plan = SalarySyncPlanFor(c.version);
        EXPECT_EQ(plan.newSync, c.newSync) << c.version;
        EXPECT_EQ(plan.sendsUpdates, c.sendsUpdates) << c.version;
    }
}

TEST(SalaryLists_SplitEmployees, AddUpdateAndClientOnly) {
    // The client answer carries its list under data.employeeList. A has an employStatus that the
    // expected client-only copies leave out, because they keep only identificationType,
    // identificationNo and name.
    const char* client = R"({"success":true,"data":{"employeeList":[
        {"identificationType":"201","identificationNo":"A","name":"a","employStatus":"1"},
        {"identificationType":"201","identificationNo":"B","name":"b"},
        {"identificationType":"201","identificationNo":"C","name":"c"}]}})";
    // Each text is the expected employeeList array of one output object; dropped is the array
    // SplitEmployees returns for request entries whose key was already seen.
    const struct {
        const char* request;
        const char* client;
        const char* add;
        const char* update;
        const char* clientOnly;
        const char* dropped;
    } cases[] = {
        // An empty request list: every client employee is client-only, as a new object.
        {R"({"employeeList":[]})", client, "[]", "[]",
         R"([{"identificationType":"201","identificationNo":"A","name":"a"},{"identificationType":"201","identificationNo":"B","name":"b"},
             {"identificationType":"201","identificationNo":"C","name":"c"}])",
         "[]"},
        // Everyone new: added whole.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n","sex":"1"},
                             {"identificationType":"201","identificationNo":"M","name":"m"}]})",
         client,
         R"([{"identificationType":"201","identificationNo":"N","name":"n","sex":"1"},{"identificationType":"201","identificationNo":"M","name":"m"}])",
         "[]",
         R"([{"identificationType":"201","identificationNo":"A","name":"a"},{"identificationType":"201","identificationNo":"B","name":"b"},
             {"identificationType":"201","identificationNo":"C","name":"c"}])",
         "[]"},
        // Mixed; a known one is set employed again from the request's texts.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"C","name":"c2","sex":"1"},
                             {"identificationType":"201","identificationNo":"N","name":"n"},
                             {"identificationType":201,"identificationNo":"A","name":"a"}]})",
         client, R"([{"identificationType":"201","identificationNo":"N","name":"n"}])",
         R"([{"identificationType":"201","identificationNo":"C","name":"c2","employStatus":"1","hired":"1"},
             {"identificationType":"201","identificationNo":"A","name":"a","employStatus":"1","hired":"1"}])",
         R"([{"identificationType":"201","identificationNo":"B","name":"b"}])", "[]"},
        // Later entries of a key are dropped, known or new.
        {R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"1"},{"identificationType":"201","identificationNo":"A","name":"2"},
                             {"identificationType":"201","identificationNo":"N","name":"3"},{"identificationType":"201","identificationNo":"A","name":"4"}]})",
         client, R"([{"identificationType":"201","identificationNo":"N","name":"1"}])",
         R"([{"identificationType":"201","identificationNo":"A","name":"2","employStatus":"1","hired":"1"}])",
         R"([{"identificationType":"201","identificationNo":"B","name":"b"},{"identificationType":"201","identificationNo":"C","name":"c"}])",
         R"([{"identificationType":"201","identificationNo":"N","name":"3"},{"identificationType":"201","identificationNo":"A","name":"4"}])"},
        // No client list: all empty, the request not read.
        {R"({})", R"({"success":false})", "[]", "[]", "[]", "[]"},
        {R"({})", R"({"data":{"employeeList":null}})", "[]", "[]", "[]", "[]"},
    };
    for (const auto& c : cases) {
        // The outputs start with unrelated content or types: an old add entry, a bare object and
        // null. The expectations below hold only the new list, so each output is replaced rather
        // than appended to.
        Json add = J(R"({"employeeList":[{"old":1}]})");
        Json update = Json::object();
        Json clientOnly = J("null");
        // In the mixed case, the request's numeric identificationType 201 still matches the
        // client's "201", and the update entry comes back with the text "201". Update entries keep
        // type, number and the request's name and gain employStatus and hired "1", but C's sex is
        // not carried over. Add entries keep every field.
        const Json dropped = SplitEmployees(J(c.request), J(c.client), add, update, clientOnly);
        EXPECT_EQ(add, Json({{"employeeList", J(c.add)}})) << c.request;
        EXPECT_EQ(update, Json({{"employeeList", J(c.update)}})) << c.request;
        EXPECT_EQ(clientOnly, Json({{"employeeList", J(c.clientOnly)}})) << c.request;
        // In the duplicate case the first N and the first A win. The later N and A come back
        // whole, in request order, and leave add and update unchanged.
        EXPECT_EQ(dropped, J(c.dropped)) << c.request;
    }
}

// The request without a list, the request list given as a string and the client list given as an
// object are all refused. The no-client-list cases above show that a missing client list is
// checked first, since there a request of {} does not throw.
TEST(SalaryLists_SplitEmployees, MissingOrMisshapenListsThrow) {
    const struct {
        const char* request;
        const char* client;
    } cases[] = {
        {R"({})", R"({"data":{"employeeList":[]}})"},
        {R"({"employeeList":"x"})", R"({"data":{"employeeList":[]}})"},
        {R"({"employeeList":[]})", R"({"data":{"employeeList":{}}})"},
    };
    for (const auto& c : cases) {
        // Default-constructed outputs; the throw must come before anything is written into them.
        Json add, update, clientOnly;
        EXPECT_THROW((void)SplitEmployees(J(c.request), J(c.client), add, update, clientOnly), JsonShapeError) << c.request;
    }
}

// ReclassifyDeparted keys employees by identificationType and identificationNo. A departed D found
// in add leaves add and joins the end of update with the add entry's name, without its sex. A
// departed E in the client-only list is removed there.
TEST(SalaryLists_ReclassifyDeparted, DepartedMoveFromAddToUpdateAndLeaveClientOnly) {
    const char* departed = R"({"success":true,"data":{"employeeList":[
        {"identificationType":"201","identificationNo":"D","name":"d"},
        {"identificationType":"201","identificationNo":"E","name":"e"}]}})";
    const char* add = R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"},
                                          {"identificationType":"201","identificationNo":"D","name":"d2","sex":"2"}],"extra":1})";
    const char* update = R"({"employeeList":[{"identificationType":"201","identificationNo":"U"}]})";
    // The extra employeeListAdd key, like add's "extra", is gone from every expected object of a
    // successful answer. Only the employeeList key survives in those objects.
    const char* clientOnly = R"({"employeeList":[{"identificationType":"201","identificationNo":"E","name":"e"},
                                                 {"identificationType":"201","identificationNo":"C","name":"c"}],"employeeListAdd":[]})";
    const struct {
        const char* departed;
        const char* update;
        const char* addAfter;
        const char* updateAfter;
        const char* clientOnlyAfter;
    } cases[] = {
        {departed, update, R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"}]})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"U"},
                             {"employStatus":"1","hired":"1","name":"d2","identificationNo":"D","identificationType":"201"}]})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        // An update object without a list gets one.
        {departed, "{}", R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"}]})",
         R"({"employeeList":[{"employStatus":"1","hired":"1","name":"d2","identificationNo":"D","identificationType":"201"}]})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        // The key joins type and number with "_".
        {R"({"success":true,"data":{"employeeList":[{"identificationType":"201_","identificationNo":"D"}]}})", update,
         R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"},
                             {"identificationType":"201","identificationNo":"D","name":"d2","sex":"2"}]})",
         update,
         R"({"employeeList":[{"identificationType":"201","identificationNo":"E","name":"e"},{"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        // Nothing departed: every key but the list goes all the same.
        {R"({"success":true,"data":{"employeeList":[]}})", update,
         R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"},
                             {"identificationType":"201","identificationNo":"D","name":"d2","sex":"2"}]})",
         update,
         R"({"employeeList":[{"identificationType":"201","identificationNo":"E","name":"e"},{"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        // Not a successful answer, or no list: nothing changes.
        {R"({"success":false,"data":{"employeeList":[{"identificationType":"201","identificationNo":"D"}]}})", update, add, update, clientOnly},
        {R"({"data":{"employeeList":[{"identificationType":"201","identificationNo":"D"}]}})", update, add, update, clientOnly},
        {R"({"success":true,"data":{}})", update, add, update, clientOnly},
    };
    for (const auto& c : cases) {
        Json addObject = J(add);
        Json updateObject = J(c.update);
        Json clientOnlyObject = J(clientOnly);
        // All three objects change in place; the departed answer is read only.
        ReclassifyDeparted(J(c.departed), addObject, updateObject, clientOnlyObject);
        EXPECT_EQ(addObject, J(c.addAfter)) << c.departed;
        EXPECT_EQ(updateObject, J(c.updateAfter)) << c.departed;
        EXPECT_EQ(clientOnlyObject, J(c.clientOnlyAfter)) << c.departed;
    }
}

// Each shape is checked before any change. An update list of 1, or a valid update list with a
// client-only list that is an object, throws with add and update exactly as they were.
TEST(SalaryLists_ReclassifyDeparted, AMisshapenListThrowsBeforeAnyChange) {
    const Json departed = J(R"({"success":true,"data":{"employeeList":[{"identificationType":"201","identificationNo":"D"}]}})");
    const Json addBefore = J(R"({"employeeList":[{"identificationType":"201","identificationNo":"D"}]})");
    for (const char* update : {R"({"employeeList":1})", R"({"employeeList":[]})"}) {
        Json add = addBefore;
        Json updateObject = J(update);
        Json clientOnly = J(R"({"employeeList":{}})");
        EXPECT_THROW(ReclassifyDeparted(departed, add, updateObject, clientOnly), JsonShapeError) << update;
        EXPECT_EQ(add, addBefore) << update;
        EXPECT_EQ(updateObject, J(update));
    }
    Json add = addBefore, update = Json::object(), clientOnly = Json::object();
    // A departed list given as text is refused too, even with empty update and client-only
    // objects.
    EXPECT_THROW(ReclassifyDeparted(J(R"({"success":true,"data":{"employeeList":"x"}})"), add, update, clientOnly), JsonShapeError);
}

// RemoveTaxed matches data.taxList entries to the client-only list by type and number. C and A are
// removed, while X, which is not in that list, changes nothing.
TEST(SalaryLists_RemoveTaxed, DropsClientOnlyWithIncomeRecords) {
    const char* clientOnly = R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"a"},
                                                 {"identificationType":"201","identificationNo":"B","name":"b"},
                                                 {"identificationType":"201","identificationNo":"C","name":"c"}],"k":1})";
    const struct {
        const char* items;
        const char* after;
    } cases[] = {
        {R"({"success":true,"data":{"taxList":[{"identificationType":"201","identificationNo":"C","sdxm":"0101"},
                                                {"identificationType":"201","identificationNo":"A"},
                                                {"identificationType":"201","identificationNo":"X"}]}})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"B","name":"b"}]})"},
        {R"({"success":true,"data":{"taxList":[]}})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"a"},{"identificationType":"201","identificationNo":"B","name":"b"},
                             {"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        {R"({"success":true,"data":{"taxList":[{"identificationType":201,"identificationNo":"B"}]}})",
         R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"a"},{"identificationType":"201","identificationNo":"C","name":"c"}]})"},
        {R"({"success":false,"data":{"taxList":[{"identificationType":"201","identificationNo":"A"}]}})", clientOnly},
        {R"({"success":true,"data":{"employeeList":[{"identificationType":"201","identificationNo":"A"}]}})", clientOnly},
        {R"({})", clientOnly},
    };
    for (const auto& c : cases) {
        Json object = J(clientOnly);
        // On a successful answer with a taxList the key "k" is dropped even when the list is
        // empty, and a numeric type 201 matches "201". A failed answer, a list under another name
        // or an empty answer leave the object as it was, "k" included.
        RemoveTaxed(J(c.items), object);
        EXPECT_EQ(object, J(c.after)) << c.items;
    }
    Json object = J(clientOnly);
    // A taxList given as an object is refused.
    EXPECT_THROW(RemoveTaxed(J(R"({"success":true,"data":{"taxList":{}}})"), object), JsonShapeError);
}

// The add object's employeeList goes onto the end of pending's employeeListAdd, which is created
// when absent. The existing employeeList of pending is not touched.
TEST(SalaryLists_AddPendingList, AppendsOrStartsTheAddedList) {
    const struct {
        const char* add;
        const char* pending;
        const char* after;
    } cases[] = {
        {R"({"employeeList":[{"n":1}]})", R"({"employeeList":[{"c":1}]})", R"({"employeeList":[{"c":1}],"employeeListAdd":[{"n":1}]})"},
        {R"({"employeeList":[]})", R"({"employeeList":[]})", R"({"employeeList":[],"employeeListAdd":[]})"},
        {R"({})", R"({"employeeList":[]})", R"({"employeeList":[],"employeeListAdd":[]})"},
        {R"({"employeeList":[{"n":2}]})", R"({"employeeListAdd":[{"n":1}],"employeeList":[]})",
         R"({"employeeListAdd":[{"n":1},{"n":2}],"employeeList":[]})"},
        {R"({})", R"({"employeeListAdd":[{"n":1}]})", R"({"employeeListAdd":[{"n":1}]})"},
    };
    for (const auto& c : cases) {
        Json pending = J(c.pending);
        // An add object without a list counts as empty: it still creates an empty employeeListAdd
        // (case three) and leaves an existing one as it is (case five).
        AddPendingList(J(c.add), pending);
        EXPECT_EQ(pending, J(c.after)) << c.add << " onto " << c.pending;
    }
    Json pending = J(R"({"employeeListAdd":"x"})");
    // An employeeListAdd that is not an array throws instead of being overwritten.
    EXPECT_THROW(AddPendingList(J(R"({"employeeList":[]})"), pending), JsonShapeError);
}

TEST(SalaryLists_HasEmployees, NonEmptyListOnly) {
    const struct {
        const char* holder;
        bool has;
    } cases[] = {{R"({"employeeList":[{}]})", true}, {R"({"employeeList":[]})", false}, {R"({})", false},
                 {R"({"employeeList":null})", false}, {R"(null)", false}};
    // Only a non-empty array yields true. A missing list, a null list or a null holder give false,
    // while a list given as an object throws.
    for (const auto& c : cases) EXPECT_EQ(HasEmployees(J(c.holder)), c.has) << c.holder;
    EXPECT_THROW((void)HasEmployees(J(R"({"employeeList":{}})")), JsonShapeError);
}

// The answer's data.employeeList replaces the holder's employeeList. The return is true only when
// that list has rows, so an empty list is still copied but reports false.
TEST(SalaryLists_TakeRejectedRows, RowsReportedBackStopTheSync) {
    const struct {
        const char* answer;
        const char* before;
        bool rejected;
        const char* after;
    } cases[] = {
        {R"({"data":{"employeeList":[{"r":1}]}})", R"({"employeeList":[]})", true, R"({"employeeList":[{"r":1}]})"},
        {R"({"data":{"employeeList":[{"r":1}]}})", R"({})", true, R"({"employeeList":[{"r":1}]})"},
        {R"({"data":{"employeeList":[]}})", R"({})", false, R"({"employeeList":[]})"},
        {R"({"data":{}})", R"({})", false, R"({})"},
        {R"({})", R"({"employeeList":[]})", false, R"({"employeeList":[]})"},
    };
    for (const auto& c : cases) {
        Json holder = J(c.before);
        // When the answer has no data.employeeList, the holder keeps whatever it had, including no
        // list at all.
        EXPECT_EQ(TakeRejectedRows(J(c.answer), holder), c.rejected) << c.answer;
        EXPECT_EQ(holder, J(c.after)) << c.answer;
    }
    Json holder = Json::object();
    EXPECT_THROW((void)TakeRejectedRows(J(R"({"data":{"employeeList":"x"}})"), holder), JsonShapeError);
}

// The request's companyId and operatorId are written into answer.data as text, overwriting values
// already there. For example, the number 12 becomes "12", while null or a missing id becomes "".
TEST(SalaryLists_CopyReportIds, RequestIdsAsTextIntoData) {
    const struct {
        const char* request;
        const char* answer;
        const char* after;
    } cases[] = {
        {R"({"companyId":"c1","operatorId":"o1"})", R"({"data":{"list":[]}})",
         R"({"data":{"list":[],"companyId":"c1","operatorId":"o1"}})"},
        {R"({"companyId":12,"operatorId":null})", R"({"data":{"operatorId":"x","companyId":"y"}})",
         R"({"data":{"operatorId":"","companyId":"12"}})"},
        {R"({})", R"({"success":true,"data":{}})", R"({"success":true,"data":{"companyId":"","operatorId":""}})"},
    };
    for (const auto& c : cases) {
        Json answer = J(c.answer);
        CopyReportIds(J(c.request), answer);
        EXPECT_EQ(answer, J(c.after)) << c.request;
    }
    // The answer must have data as an object, so a missing, array or null data, or an answer that
    // is itself an array, throws.
    for (const char* answer : {R"({})", R"({"data":[]})", R"({"data":null})", R"([])"}) {
        Json value = J(answer);
        EXPECT_THROW(CopyReportIds(J("{}"), value), JsonShapeError) << answer;
    }
}

// The newer sync's lists on a client from V3.0.014: a request employee the client holds as
// departed is moved from add to update, and the client-only list loses the departed and those with
// income records; the answer then carries the add list.
TEST(SalaryLists_NewerSync, ListsThroughTheSteps) {
    // Trace: splitting gives add N, D, update A and client-only T, O. The departed D then moves to
    // update, and the taxed T leaves client-only, so O stays. Finally N lands in employeeListAdd.
    const Json request = J(R"({"employeeList":[{"identificationType":"201","identificationNo":"N","name":"n"},
                                               {"identificationType":"201","identificationNo":"D","name":"d"},
                                               {"identificationType":"201","identificationNo":"A","name":"a"}]})");
    const Json client = J(R"({"success":true,"data":{"employeeList":[{"identificationType":"201","identificationNo":"A","name":"a"},
                                                                     {"identificationType":"201","identificationNo":"T","name":"t"},
                                                                     {"identificationType":"201","identificationNo":"O","name":"o"}]}})");
    const Json departed = J(R"({"success":true,"data":{"employeeList":[{"identificationType":"201","identificationNo":"D","name":"d"}]}})");
    const Json items = J(R"({"success":true,"data":{"taxList":[{"identificationType":"201","identificationNo":"T"}]}})");
    Json add, update, clientOnly;
    // No request key repeats, so nothing is dropped.
    EXPECT_EQ(SplitEmployees(request, client, add, update, clientOnly), Json::array());
    ReclassifyDeparted(departed, add, update, clientOnly);
    RemoveTaxed(items, clientOnly);
    // The client-only object itself becomes the pending object that AddPendingList extends.
    Json& pending = clientOnly;
    AddPendingList(add, pending);
    EXPECT_TRUE(HasEmployees(add));
    EXPECT_EQ(update, J(R"({"employeeList":[{"identificationType":"201","identificationNo":"A","name":"a","employStatus":"1","hired":"1"},
                                            {"employStatus":"1","hired":"1","name":"d","identificationNo":"D","identificationType":"201"}]})"));
    EXPECT_EQ(pending, J(R"({"employeeList":[{"identificationType":"201","identificationNo":"O","name":"o"}],
                             "employeeListAdd":[{"identificationType":"201","identificationNo":"N","name":"n"}]})"));
}

}  // namespace
}  // namespace nelto
