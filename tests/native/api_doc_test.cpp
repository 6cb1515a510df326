// docs/api.yaml against the code: its routes are the plug-in's action table, and every code the
// plug-in and the worker answer with appears there with its exact text.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "plugin/actions.h"
#include "plugin/result_texts.h"
#include "tests/native/yaml_subset.h"
#include "worker/invoker/result_texts.h"

namespace nelto::test {
namespace {

using Yaml = nlohmann::ordered_json;

// Reads the file named by NELTO_API_DOC whole, in binary mode, and parses it with the YAML subset
// reader. A file that will not open is recorded as a test failure, but whatever was read is still
// handed to the reader.
Yaml ApiDoc() {
    std::ifstream in(NELTO_API_DOC, std::ios::binary);
    EXPECT_TRUE(in) << NELTO_API_DOC;
    std::ostringstream text;
    text << in.rdbuf();
    return ReadYamlSubset(text.str());
}

// The member at a path of keys, or null.
const Yaml& At(const Yaml& node, std::initializer_list<const char*> keys) {
    static const Yaml none;
    const Yaml* at = &node;
    for (const char* key : keys) {
        if (!at->is_object() || !at->contains(key)) return none;
        at = &(*at)[key];
    }
    return *at;
}

std::string Text(const Yaml& node) { return node.is_string() ? node.get<std::string>() : std::string("<none>"); }

std::string Narrow(const wchar_t* text) {
    std::string result;
    // Each wide character is cut to its low byte. This keeps its meaning only for ASCII text, such
    // as the action host and path.
    for (; *text; ++text) result += static_cast<char>(*text);  // ASCII
    return result;
}

// Every "$ref" in the document.
void CollectRefs(const Yaml& node, std::set<std::string>& refs) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            if (key == "$ref") {
                refs.insert(Text(value));
            } else {
                CollectRefs(value, refs);
            }
        }
    } else if (node.is_array()) {
        for (const Yaml& value : node) CollectRefs(value, refs);
    }
}

// The example of a code in components/examples; fails the test when it is not there.
const Yaml& CodeExample(const Yaml& doc, const std::string& code) {
    const Yaml& example = At(doc, {"components", "examples"});
    static const Yaml none;
    if (!example.contains(code)) {
        ADD_FAILURE() << "docs/api.yaml has no components/examples/" << code;
        return none;
    }
    const Yaml& value = example[code]["value"];
    EXPECT_EQ(Text(At(value, {"code"})), code) << "components/examples/" << code;
    return value;
}

TEST(ApiDoc, IsAnOpenApi3DescriptionWhoseReferencesResolve) {
    const Yaml doc = ApiDoc();
    EXPECT_EQ(Text(At(doc, {"openapi"})).rfind("3.0.", 0), 0u) << Text(At(doc, {"openapi"}));
    EXPECT_NE(Text(At(doc, {"info", "title"})), "<none>");
    EXPECT_NE(Text(At(doc, {"info", "version"})), "<none>");
    ASSERT_TRUE(At(doc, {"paths"}).is_object());
    for (const auto& [path, item] : At(doc, {"paths"}).items()) {
        EXPECT_TRUE(At(item, {"post", "responses", "200"}).is_object()) << path;
    }
    std::set<std::string> refs;
    CollectRefs(doc, refs);
    EXPECT_FALSE(refs.empty());
    for (const std::string& ref : refs) {
        // The walk starts at index 2 to skip "#/" and takes the text up to the next '/' or the end
        // as each key. For example, "#/components/examples/X" walks components, examples, X.
        // Setting from to size + 1 after the last key ends the loop.
        ASSERT_EQ(ref.rfind("#/components/", 0), 0u) << ref;
        const Yaml* at = &doc;
        std::size_t from = 2;
        while (from <= ref.size()) {
            const std::size_t end = std::min(ref.find('/', from), ref.size());
            const std::string key = ref.substr(from, end - from);
            ASSERT_TRUE(at->is_object() && at->contains(key)) << ref << " does not resolve";
            at = &(*at)[key];
            from = end + 1;
        }
    }
}

TEST(ApiDoc, RoutesAreThePluginsActions) {
    const Yaml doc = ApiDoc();
    // Each documented route must be "/" + host + path + "/" + action name, and its operationId
    // must be that same action name.
    const std::string base = "/" + Narrow(kActionHost) + Narrow(kActionPath) + "/";
    std::set<std::string> expected, documented;
    for (const NeltoActionInfo& action : kNeltoActions) expected.insert(base + action.name);
    for (const auto& [path, item] : At(doc, {"paths"}).items()) {
        documented.insert(path);
        EXPECT_EQ(path, base + Text(At(item, {"post", "operationId"}))) << "operationId of " << path;
    }
    // Pinning the count at twelve means equal sets alone cannot pass if the table and the document
    // lose an action together.
    EXPECT_EQ(expected.size(), 12u);
    EXPECT_EQ(documented, expected);
}

TEST(ApiDoc, EveryPluginCodeWithItsMessageAndText) {
    const Yaml doc = ApiDoc();
    for (const PluginResult& result : kPluginResults) {
        const Yaml& value = CodeExample(doc, result.code);
        EXPECT_EQ(Text(At(value, {"message"})), result.message) << result.code;
        if (*result.text) {
            // The action-error code keeps its text under data.detail, and every other code keeps
            // it under data.text. A result whose text is empty skips this check.
            const char* key = std::string(result.code) == texts::kActionErrorCode ? "detail" : "text";
            EXPECT_EQ(Text(At(value, {"data", key})), result.text) << result.code;
        }
    }
}

TEST(ApiDoc, EveryWorkerCodeWithItsText) {
    const Yaml doc = ApiDoc();
    std::set<std::string> refs;
    // Only refs under paths are collected. A worker code must therefore be named by some action's
    // responses, not merely listed in components/examples.
    CollectRefs(At(doc, {"paths"}), refs);
    for (const WorkerResult& result : kWorkerResults) {
        const Yaml& value = CodeExample(doc, result.code);
        // The plug-in passes worker failures on with an empty message.
        EXPECT_EQ(Text(At(value, {"message"})), "") << result.code;
        if (result.text) {
            EXPECT_EQ(Text(At(value, {"data", "text"})), result.text) << result.code;
        } else {
            // A worker result without a text is expected to carry an employee list in its example
            // instead.
            EXPECT_TRUE(At(value, {"data", "employeeList"}).is_array()) << result.code;
        }
        EXPECT_TRUE(refs.count(std::string("#/components/examples/") + result.code))
            << "no action names " << result.code;
    }
}

// The reader itself, on the forms the document uses and on some it must refuse.
TEST(ApiDoc, ReaderOfTheYamlSubset) {
    struct Case {
        const char* yaml;
        const char* json;  // nullptr: refused
    };
    const Case cases[] = {
        {"a: 1\nb: x y # note\n", R"({"a":"1","b":"x y"})"},
        {"# head\na:\n  b: \"t\\u00e9 \\\"q\\\" #\"\n  c: 'it''s'\n", R"({"a":{"b":"té \"q\" #","c":"it's"}})"},
        {"\"00000000\":\n  value: 处理成功\n", R"({"00000000":{"value":"处理成功"}})"},
        {"l:\n  - a\n  - k: v\n    m: w\n  -\n    n: o\n", R"({"l":["a",{"k":"v","m":"w"},{"n":"o"}]})"},
        {"l:\n- a\n- b\nc: d\n", R"({"l":["a","b"],"c":"d"})"},
        {"d: |\n  one\n    two\n\n  three\ne: >-\n  x\n  y\n", R"({"d":"one\n  two\n\nthree\n","e":"x y"})"},
        {"e: {}\nf: []\ng:\n", R"({"e":{},"f":[],"g":null})"},
        {"a: 1\na: 2\n", nullptr},
        {"a:\n\tb: 1\n", nullptr},
        {"a: [1, 2]\n", nullptr},
        {"a: &x 1\n", nullptr},
        {"a: 1\n  b: 2\n", nullptr},
        {"a: \"open\n", nullptr},
        {"a:b\n", nullptr},
        {"---\na: 1\n", nullptr},
    };
    // Cases with JSON must read to exactly that value; note that scalars stay strings ("1", not
    // 1). Cases with nullptr must throw YamlSubsetError: duplicate keys, tabs, flow collections
    // with items, anchors, stray indentation, unclosed quotes, a colon without a following space,
    // and document markers.
    for (const Case& c : cases) {
        if (c.json) {
            EXPECT_EQ(ReadYamlSubset(c.yaml), Yaml::parse(c.json)) << c.yaml;
        } else {
            EXPECT_THROW(ReadYamlSubset(c.yaml), YamlSubsetError) << c.yaml;
        }
    }
}

}  // namespace
}  // namespace nelto::test
