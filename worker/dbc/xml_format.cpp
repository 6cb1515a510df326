/*
 * Prints a tree seen through IXmlFormatNode as indented text with CR LF line ends. FormatXmlNode
 * is the entry point and the only recursion point: it sends a node with children to
 * FormatWithChildren and a childless node to FormatLeaf. FormatWithChildren calls FormatXmlNode
 * again for each child, eight spaces deeper under an element and at the same indent under the
 * document. Text and attribute values pass through XmlEscape, and the content of a lone CDATA
 * child passes through WrapCData.
 */
#include "worker/dbc/xml_format.h"

namespace nelto {
namespace {

// Every printed line ends with this, including the closing tag of an element printed on one line.
constexpr char kCrLf[] = "\r\n";
constexpr char kLevelIndent[] = "        ";  // eight spaces

// Ends without a line break, so each caller decides whether content follows inline or on the next
// line.
std::string OpenTag(const IXmlFormatNode& node, const std::string& indent) {
    return indent + "<" + node.Name() + FormatXmlAttributes(node) + ">";
}

std::string CloseTag(const IXmlFormatNode& node) { return "</" + node.Name() + ">" + kCrLf; }

// A single text child under an element, or a single CDATA child under any parent, is printed
// inline. For example, element "a" holding the text "x<y" at indent "" gives "<a>x&lt;y</a>\r\n".
std::string FormatWithChildren(const IXmlFormatNode& node, const std::string& indent) {
    const std::size_t count = node.ChildCount();
    if (count == 1) {
        const std::unique_ptr<IXmlFormatNode> only = node.Child(0);
        const XmlNodeKind onlyKind = only->Kind();
        if (node.Kind() == XmlNodeKind::Element && onlyKind == XmlNodeKind::Text) {
            return OpenTag(node, indent) + XmlEscape(only->Value().value_or("")) + CloseTag(node);
        }
        if (onlyKind == XmlNodeKind::CData) {
            return OpenTag(node, indent) + WrapCData(only->Value().value_or("")) + CloseTag(node);
        }
    }
    std::string text;
    // The document node prints no tags of its own, so the declaration and the root element both
    // start at the caller's indent.
    if (node.Kind() == XmlNodeKind::Document) {
        // Each Child(i) view is owned by a temporary that is destroyed at the end of this
        // statement, which is after FormatXmlNode has used it.
        for (std::size_t i = 0; i < count; ++i) text += FormatXmlNode(node.Child(i).get(), indent);
        return text;
    }
    // The open tag takes its own line, the children go one level deeper (the first child element
    // at indent "" starts with eight spaces), and the closing tag is printed at the element's own
    // indent.
    text = OpenTag(node, indent) + kCrLf;
    const std::string inner = indent + kLevelIndent;
    for (std::size_t i = 0; i < count; ++i) text += FormatXmlNode(node.Child(i).get(), inner);
    return text + indent + CloseTag(node);
}

std::string FormatLeaf(const IXmlFormatNode& node, const std::string& indent) {
    const std::optional<std::string> value = node.Value();
    // No value means an element or document without children, which is printed self-closing, as in
    // "<name a=\"1\"/>".
    if (!value) return indent + "<" + node.Name() + FormatXmlAttributes(node) + "/>" + kCrLf;
    switch (node.Kind()) {
        case XmlNodeKind::Text:
            // Text beside elements (the whitespace between them, above all) is not kept.
            return {};
        case XmlNodeKind::ProcessingInstruction:
            // The data is printed unescaped. For example, name "xml" with value "version=\"1.0\""
            // gives "<?xml version=\"1.0\"?>".
            return indent + "<?" + node.Name() + " " + *value + "?>" + kCrLf;
        case XmlNodeKind::Comment:
            return indent + "<!--" + *value + "-->" + kCrLf;
        // Other childless kinds that have a value, a lone CDATA node included, get their escaped
        // value between the open tag line and the close tag.
        default:
            return OpenTag(node, indent) + kCrLf + XmlEscape(*value) + indent + CloseTag(node);
    }
}

}  // namespace

std::string FormatXmlNode(const IXmlFormatNode* node, const std::string& indent) {
    // A null node prints nothing.
    if (!node) return {};
    return node->ChildCount() > 0 ? FormatWithChildren(*node, indent) : FormatLeaf(*node, indent);
}

std::string FormatXmlAttributes(const IXmlFormatNode& node) {
    std::string text;
    for (const XmlAttribute& attribute : node.Attributes()) {
        // Only an unreadable value is skipped; an empty string still prints as name="".
        if (!attribute.value) continue;
        text += " " + attribute.name + "=\"" + XmlEscape(*attribute.value) + "\"";
    }
    return text;
}

// The reserved size is only a lower bound, because each escaped character grows. For example,
// a<"b" becomes a&lt;&quot;b&quot;.
std::string XmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"': escaped += "&quot;"; break;
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Each pass removes at least one character, so the loop ends. "x]]>y" becomes "<![CDATA[x]]]>"
// followed by "<![CDATA[]>y]]>", whose contents "x]" and "]>y" join back to "x]]>y". Empty text
// gives one empty section.
std::string WrapCData(std::string_view text) {
    std::string wrapped;
    for (;;) {
        const std::size_t end = text.find("]]>");
        if (end == std::string_view::npos) {
            wrapped.append("<![CDATA[").append(text).append("]]>");
            return wrapped;
        }
        // Up to and including the first ']' of the "]]>"; the rest begins with "]>".
        wrapped.append("<![CDATA[").append(text.substr(0, end + 1)).append("]]>");
        text.remove_prefix(end + 1);
    }
}

}  // namespace nelto
