/*
 * Checks the XML writer against hand-built trees. Small helpers build XmlTreeData values of each
 * node kind, and Format wraps one in an XmlTreeDataNode and passes it to FormatXmlNode. The
 * expected strings fix the layout: every written line ends in CR LF, and each nesting level adds
 * eight spaces to the indent passed in. Separate tables pin down XmlEscape and WrapCData, whose
 * outputs also appear in the writer's results for values and character data.
 */
#include "worker/dbc/xml_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nelto {
namespace {

using Kind = XmlNodeKind;

// Elements carry no value (nullopt). The other helpers use fixed names such as #cdata-section,
// which become the printed tag name when such a node is laid out as a block among elements.
XmlTreeData Element(std::string name, std::vector<XmlTreeData> children = {}, std::vector<XmlAttribute> attributes = {}) {
    return {Kind::Element, std::move(name), std::nullopt, std::move(attributes), std::move(children)};
}
XmlTreeData Text(std::string value) { return {Kind::Text, "#text", std::move(value), {}, {}}; }
XmlTreeData CData(std::string value) { return {Kind::CData, "#cdata-section", std::move(value), {}, {}}; }
XmlTreeData Comment(std::string value) { return {Kind::Comment, "#comment", std::move(value), {}, {}}; }
XmlTreeData Pi(std::string target, std::string value) {
    return {Kind::ProcessingInstruction, std::move(target), std::move(value), {}, {}};
}
XmlTreeData Document(std::vector<XmlTreeData> children) {
    return {Kind::Document, "#document", std::nullopt, {}, std::move(children)};
}

// The indent is the prefix of the node's own first line; its children get eight more spaces, as S8
// shows in the cases below.
std::string Format(const XmlTreeData& tree, const std::string& indent = "") {
    const XmlTreeDataNode node(tree);
    return FormatXmlNode(&node, indent);
}

// S8 is one nesting step and S16 two; deeper lines are built by adding them, so S16 + S8 is three
// levels.
const std::string S8(8, ' ');
const std::string S16(16, ' ');

TEST(FormatXmlNode, DocumentOfTheClientsConfiguration) {
    const XmlTreeData doc = Document({
        Pi("xml", "version=\"1.0\" encoding=\"GBK\""),
        Element("DBCONFIG", {
            Element("DATABASES", {
                Element("DATABASE", {
                    Element("NAME", {Text("RODUDMainCon")}),
                    Element("COMMENT"),
                    Element("LOCALDB", {Text("E:\\U\\a&b<c>\"d'e.db")}),
                }),
            }),
            Element("DATABACKUP_PATH"),
        }),
    });
    // LOCALDB's text shows that & < > and the double quote are escaped while the apostrophe stays.
    // COMMENT and DATABACKUP_PATH self-close, and the declaration is the document's first child
    // written as a processing instruction.
    EXPECT_EQ(Format(doc),
              "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n"
              "<DBCONFIG>\r\n" +
                  S8 + "<DATABASES>\r\n" +
                  S16 + "<DATABASE>\r\n" +
                  S16 + S8 + "<NAME>RODUDMainCon</NAME>\r\n" +
                  S16 + S8 + "<COMMENT/>\r\n" +
                  S16 + S8 + "<LOCALDB>E:\\U\\a&amp;b&lt;c&gt;&quot;d'e.db</LOCALDB>\r\n" +
                  S16 + "</DATABASE>\r\n" +
                  S8 + "</DATABASES>\r\n" +
                  S8 + "<DATABACKUP_PATH/>\r\n"
                  "</DBCONFIG>\r\n");
}

struct FormatCase {
    const char* name;
    XmlTreeData tree;
    std::string indent;
    std::string expected;
};

TEST(FormatXmlNode, Rules) {
    // Rules in this table: an element whose only child is text stays on one line, while any other
    // mix drops the text and lays the children out one per line. A single CDATA child is wrapped
    // in place; beside elements it becomes an #cdata-section block whose escaped value runs
    // straight into the closing tag's indent with no line break. A Text node formatted on its own
    // yields nothing, a Document adds no indent of its own, and comment bodies are written raw.
    const std::vector<FormatCase> cases = {
        {"text-only element on one line", Element("A", {Text("x y")}), "  ", "  <A>x y</A>\r\n"},
        {"empty text child", Element("A", {Text("")}), "", "<A></A>\r\n"},
        {"empty element self-closes with its attributes", Element("A", {}, {{"k", "1"}, {"j", "<'>"}}), S8,
         S8 + "<A k=\"1\" j=\"&lt;'&gt;\"/>\r\n"},
        {"attribute that cannot be read is left out", Element("A", {Text("t")}, {{"k", std::nullopt}, {"j", "2"}}), "",
         "<A j=\"2\">t</A>\r\n"},
        {"single CDATA child, split at ]]>", Element("A", {CData("x]]>y")}), "",
         "<A><![CDATA[x]]]><![CDATA[]>y]]></A>\r\n"},
        {"CDATA among elements", Element("A", {CData("c<"), Element("B")}), "",
         "<A>\r\n" + S8 + "<#cdata-section>\r\nc&lt;" + S8 + "</#cdata-section>\r\n" + S8 + "<B/>\r\n</A>\r\n"},
        {"text beside elements is dropped", Element("A", {Text("\r\n\t"), Element("B", {Text("b")}), Text("tail")}),
         "", "<A>\r\n" + S8 + "<B>b</B>\r\n</A>\r\n"},
        {"comment and processing instruction lines", Element("A", {Comment(" note "), Pi("app", "x=\"1\"")}), "",
         "<A>\r\n" + S8 + "<!-- note -->\r\n" + S8 + "<?app x=\"1\"?>\r\n</A>\r\n"},
        {"a lone comment child is not text", Element("A", {Comment("c")}), "", "<A>\r\n" + S8 + "<!--c-->\r\n</A>\r\n"},
        {"comment text is not escaped", Comment("a<b&c"), "", "<!--a<b&c-->\r\n"},
        {"text node alone", Text("orphan"), S8, ""},
        {"other leaf with a value", XmlTreeData{Kind::Other, "#x", std::string("v<"), {}, {}}, "  ",
         "  <#x>\r\nv&lt;  </#x>\r\n"},
        {"other leaf with a null value", XmlTreeData{Kind::Other, "DOCTYPE", std::nullopt, {}, {}}, "",
         "<DOCTYPE/>\r\n"},
        {"document children at the given indent", Document({Comment("c"), Element("R")}), "  ",
         "  <!--c-->\r\n  <R/>\r\n"},
    };
    // The case name goes into the failure message so a broken row can be told apart from the
    // others.
    for (const FormatCase& c : cases) EXPECT_EQ(Format(c.tree, c.indent), c.expected) << c.name;
}

// A null node gives the empty string whatever indent is passed.
TEST(FormatXmlNode, NoNodeIsEmpty) { EXPECT_EQ(FormatXmlNode(nullptr, "    "), ""); }

TEST(XmlEscape, TheFourCharactersButNotTheApostrophe) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain 文字 text", "plain 文字 text"},
        {"\"", "&quot;"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"'", "'"},
        {"a&amp;b", "a&amp;amp;b"},
        {"<\"x\" & 'y'>", "&lt;&quot;x&quot; &amp; 'y'&gt;"},
    };
    // Escaping is not idempotent: an existing entity such as &amp; has its ampersand escaped
    // again, so raw text must be escaped exactly once.
    for (const auto& [in, out] : cases) EXPECT_EQ(XmlEscape(in), out) << in;
}

TEST(WrapCData, SplitsEveryTerminator) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "<![CDATA[]]>"},
        {"a<b&c", "<![CDATA[a<b&c]]>"},
        {"]]", "<![CDATA[]]]]>"},
        {"]]>", "<![CDATA[]]]><![CDATA[]>]]>"},
        {"a]]>b]]>c", "<![CDATA[a]]]><![CDATA[]>b]]]><![CDATA[]>c]]>"},
        {"x]]]>y", "<![CDATA[x]]]]><![CDATA[]>y]]>"},
    };
    // Each ]]> is split after its first bracket: one section ends with ] and the next begins with
    // ]>, so joining the sections' contents gives back the input. For x]]]>y the contents are x]]
    // and ]>y. A lone ]] with no > is left whole.
    for (const auto& [in, out] : cases) EXPECT_EQ(WrapCData(in), out) << in;
}

}  // namespace
}  // namespace nelto
