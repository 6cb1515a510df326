#pragma once
// The pretty printer the configuration rewrite writes the client's XML with: eight spaces per
// level, CR LF after every line, elements that hold only text on one line, empty elements
// self-closing. It works on a small read-only node interface, so the same code prints an MSXML
// tree on Windows and synthetic trees in the tests. Portable: no windows.h. Texts are UTF-8.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelto {

enum class XmlNodeKind { Element, Text, CData, ProcessingInstruction, Comment, Document, Other };

struct XmlAttribute {
    std::string name;
    // Empty optional: the value could not be read (the attribute is left out).
    std::optional<std::string> value;
};

// One node of a tree being printed. Implementations may throw on a failure of the tree below
// them; the printer lets that pass to its caller.
class IXmlFormatNode {
public:
    virtual ~IXmlFormatNode() = default;
    virtual XmlNodeKind Kind() const = 0;
    // The node's name: the tag of an element, the target of a processing instruction (also "xml"
    // of the declaration), "#text", "#comment", "#document" and so on for the others.
    virtual std::string Name() const = 0;
    // The node's value; empty optional when it is null (elements and the document).
    virtual std::optional<std::string> Value() const = 0;
    // Attributes in document order.
    virtual std::vector<XmlAttribute> Attributes() const = 0;
    virtual std::size_t ChildCount() const = 0;
    // The child at index < ChildCount(), owned by the caller.
    virtual std::unique_ptr<IXmlFormatNode> Child(std::size_t index) const = 0;
};

// The text of node and everything below it, each line starting with indent (nullptr: empty).
std::string FormatXmlNode(const IXmlFormatNode* node, const std::string& indent);
// " name=\"value\"" for each attribute whose value can be read, the value escaped.
std::string FormatXmlAttributes(const IXmlFormatNode& node);
// Escapes '"', '&', '<' and '>'; the apostrophe and everything else stay.
std::string XmlEscape(std::string_view text);
// The text as one or more CDATA sections that together hold it: a "]]>" in the text is split
// after its first ']' into two sections.
std::string WrapCData(std::string_view text);

// A tree held in memory, and its view through the node interface (tests, fuzzing).
struct XmlTreeData {
    XmlNodeKind kind = XmlNodeKind::Element;
    std::string name;
    std::optional<std::string> value;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlTreeData> children;
};

class XmlTreeDataNode : public IXmlFormatNode {
public:
    // data must outlive the view and the views of its children.
    explicit XmlTreeDataNode(const XmlTreeData& data) : data_(data) {}
    XmlNodeKind Kind() const override { return data_.kind; }
    std::string Name() const override { return data_.name; }
    std::optional<std::string> Value() const override { return data_.value; }
    std::vector<XmlAttribute> Attributes() const override { return data_.attributes; }
    std::size_t ChildCount() const override { return data_.children.size(); }
    std::unique_ptr<IXmlFormatNode> Child(std::size_t index) const override {
        return std::make_unique<XmlTreeDataNode>(data_.children.at(index));
    }

private:
    const XmlTreeData& data_;
};

}  // namespace nelto
