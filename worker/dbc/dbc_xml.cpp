/*
 * Adapts MSXML 6 DOM nodes for the rest of the worker. Small helpers turn each DOM call into a
 * UTF-8 result or a thrown error. TMsxmlFormatNode exposes a node to the pretty printer and caches
 * its child list. TXMLNodeBinding and its subclasses find, read and create child elements by name
 * on a node. Those bindings come from LoadDBCONFIG, which builds a synchronous document from the
 * text and binds its DBCONFIG root. Each wrapper holds its own COM references to the node and to
 * the document.
 */
#include "worker/dbc/dbc_xml.h"

#include <stdexcept>

#include "common/win/bstr.h"
#include "common/win/checks.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

std::string NodeName(IXMLDOMNode* node) {
    UniqueBstr name;
    ThrowIfFailed(node->get_nodeName(name.put()), "IXMLDOMNode::get_nodeName");
    return BstrToUtf8(name.get());
}

DOMNodeType NodeType(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    ThrowIfFailed(node->get_nodeType(&type), "IXMLDOMNode::get_nodeType");
    return type;
}

// The value as text; empty optional for null (and for a value that is not text).
std::optional<std::string> NodeValue(IXMLDOMNode* node) {
    UniqueVariant value;
    ThrowIfFailed(node->get_nodeValue(value.get()), "IXMLDOMNode::get_nodeValue");
    // Elements and documents report a null value, which becomes an empty optional here.
    if (V_VT(&*value) != VT_BSTR) return std::nullopt;
    return BstrToUtf8(V_BSTR(&*value));
}

UniqueCom<IXMLDOMNodeList> ChildList(IXMLDOMNode* node) {
    UniqueCom<IXMLDOMNodeList> list;
    ThrowIfFailed(node->get_childNodes(list.put()), "IXMLDOMNode::get_childNodes");
    // Throws rather than returning null, so callers use the list without a check.
    if (!list) throw std::runtime_error("IXMLDOMNode::get_childNodes gave no list");
    return list;
}

long ListLength(IXMLDOMNodeList* list) {
    long count = 0;
    ThrowIfFailed(list->get_length(&count), "IXMLDOMNodeList::get_length");
    return count;
}

UniqueCom<IXMLDOMNode> ListItem(IXMLDOMNodeList* list, long index) {
    UniqueCom<IXMLDOMNode> item;
    ThrowIfFailed(list->get_item(index, item.put()), "IXMLDOMNodeList::get_item");
    if (!item) throw std::runtime_error("IXMLDOMNodeList::get_item gave no node");
    return item;
}

// The element children of node named name, in order.
std::vector<UniqueCom<IXMLDOMNode>> ChildElements(IXMLDOMNode* node, const wchar_t* name) {
    std::vector<UniqueCom<IXMLDOMNode>> found;
    const UniqueCom<IXMLDOMNodeList> list = ChildList(node);
    const long count = ListLength(list.get());
    for (long i = 0; i < count; ++i) {
        UniqueCom<IXMLDOMNode> child = ListItem(list.get(), i);
        // Text, comment and other non-element children are skipped.
        if (NodeType(child.get()) != NODE_ELEMENT) continue;
        UniqueBstr childName;
        ThrowIfFailed(child->get_nodeName(childName.put()), "IXMLDOMNode::get_nodeName");
        // An exact, case-sensitive comparison of the whole name.
        if (BstrView(childName.get()) == name) found.push_back(std::move(child));
    }
    return found;
}

// Turns a borrowed pointer into an owned reference. A null pointer stays null.
UniqueCom<IXMLDOMNode> AddRef(IXMLDOMNode* node) {
    if (node) node->AddRef();
    return UniqueCom<IXMLDOMNode>(node);
}

}  // namespace

// ---- TMsxmlFormatNode ----

TMsxmlFormatNode::TMsxmlFormatNode(IXMLDOMNode* node) : node_(AddRef(node)) {
    if (!node_) throw std::invalid_argument("TMsxmlFormatNode without a node");
}

XmlNodeKind TMsxmlFormatNode::Kind() const {
    switch (NodeType(node_.get())) {
        case NODE_ELEMENT: return XmlNodeKind::Element;
        case NODE_TEXT: return XmlNodeKind::Text;
        case NODE_CDATA_SECTION: return XmlNodeKind::CData;
        case NODE_PROCESSING_INSTRUCTION: return XmlNodeKind::ProcessingInstruction;
        case NODE_COMMENT: return XmlNodeKind::Comment;
        case NODE_DOCUMENT: return XmlNodeKind::Document;
        // Attributes, doctypes and every other node type map to Other.
        default: return XmlNodeKind::Other;
    }
}

std::string TMsxmlFormatNode::Name() const { return NodeName(node_.get()); }

std::optional<std::string> TMsxmlFormatNode::Value() const { return NodeValue(node_.get()); }

std::vector<XmlAttribute> TMsxmlFormatNode::Attributes() const {
    std::vector<XmlAttribute> attributes;
    UniqueCom<IXMLDOMNamedNodeMap> map;
    // Nodes other than elements have none (S_FALSE or no map).
    if (FAILED(node_->get_attributes(map.put())) || !map) return attributes;
    long count = 0;
    ThrowIfFailed(map->get_length(&count), "IXMLDOMNamedNodeMap::get_length");
    for (long i = 0; i < count; ++i) {
        UniqueCom<IXMLDOMNode> item;
        ThrowIfFailed(map->get_item(i, item.put()), "IXMLDOMNamedNodeMap::get_item");
        // A null item is skipped rather than recorded with an empty name.
        if (!item) continue;
        XmlAttribute attribute;
        attribute.name = NodeName(item.get());
        UniqueVariant value;
        // A value that is not text leaves the attribute's value at its default.
        if (SUCCEEDED(item->get_nodeValue(value.get())) && V_VT(&*value) == VT_BSTR) {
            attribute.value = BstrToUtf8(V_BSTR(&*value));
        }
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

IXMLDOMNodeList* TMsxmlFormatNode::Children() const {
    // Fetched once and cached in the mutable member, so ChildCount and every Child call index the
    // same list.
    if (!children_) children_ = ChildList(node_.get());
    return children_.get();
}

std::size_t TMsxmlFormatNode::ChildCount() const {
    return static_cast<std::size_t>(ListLength(Children()));
}

std::unique_ptr<IXmlFormatNode> TMsxmlFormatNode::Child(std::size_t index) const {
    const UniqueCom<IXMLDOMNode> child = ListItem(Children(), static_cast<long>(index));
    // The new wrapper takes its own reference, so child's reference can go when this returns.
    return std::make_unique<TMsxmlFormatNode>(child.get());
}

std::string NodeXml(IXMLDOMNode* node) {
    UniqueBstr xml;
    ThrowIfFailed(node->get_xml(xml.put()), "IXMLDOMNode::get_xml");
    return BstrToUtf8(xml.get());
}

// ---- bindings ----

TXMLNodeBinding::TXMLNodeBinding(UniqueCom<IXMLDOMNode> node, IXMLDOMDocument* document)
    : node_(std::move(node)) {
    // The binding takes its own reference before owning the pointer, since the caller keeps
    // theirs.
    if (document) document->AddRef();
    document_.reset(document);
    if (!node_ || !document_) throw std::invalid_argument("TXMLNodeBinding without a node or document");
}

UniqueCom<IXMLDOMNode> TXMLNodeBinding::ChildNode(const wchar_t* name) const {
    std::vector<UniqueCom<IXMLDOMNode>> found = ChildElements(node_.get(), name);
    // Only the first match is used; later elements of the same name are ignored.
    return found.empty() ? UniqueCom<IXMLDOMNode>() : std::move(found.front());
}

bool TXMLNodeBinding::HasChild(const wchar_t* name) const { return static_cast<bool>(ChildNode(name)); }

std::string TXMLNodeBinding::ChildText(const wchar_t* name) const {
    try {
        const UniqueCom<IXMLDOMNode> child = ChildNode(name);
        if (!child) return {};
        // The values of its text and CDATA children, whitespace as it is in the file.
        std::string text;
        const UniqueCom<IXMLDOMNodeList> list = ChildList(child.get());
        const long count = ListLength(list.get());
        for (long i = 0; i < count; ++i) {
            const UniqueCom<IXMLDOMNode> part = ListItem(list.get(), i);
            const DOMNodeType type = NodeType(part.get());
            // Nested elements add nothing. For example, a child holding "C:\" then a CDATA section
            // "db.mdb" gives "C:\db.mdb".
            if (type == NODE_TEXT || type == NODE_CDATA_SECTION) text += NodeValue(part.get()).value_or("");
        }
        return text;
    } catch (const std::exception&) {
        // Any DOM failure reads as "", the same as a missing child.
        return {};
    }
}

UniqueCom<IXMLDOMNode> TXMLNodeBinding::NewChild(const wchar_t* name, IXMLDOMNode* before) {
    const UniqueBstr tag(AllocBstr(name));
    UniqueCom<IXMLDOMElement> element;
    ThrowIfFailed(document_->createElement(tag.get(), element.put()), "IXMLDOMDocument::createElement");
    UniqueCom<IXMLDOMNode> added;
    UniqueVariant where;
    // An empty variant makes insertBefore append. Otherwise the variant holds before, with AddRef
    // giving it a reference of its own.
    if (before) {
        V_VT(where.get()) = VT_UNKNOWN;
        V_UNKNOWN(where.get()) = before;
        before->AddRef();
    }
    ThrowIfFailed(node_->insertBefore(element.get(), *where, added.put()), "IXMLDOMNode::insertBefore");
    if (!added) throw std::runtime_error("IXMLDOMNode::insertBefore gave no node");
    return added;
}

void TXMLNodeBinding::SetChildText(const wchar_t* name, const std::string& text) {
    UniqueCom<IXMLDOMNode> child = ChildNode(name);
    if (!child) child = NewChild(name, nullptr);
    const UniqueBstr value(AllocBstrUtf8(text));
    // put_text replaces all of the child's content, nested elements included, by a single text
    // node.
    ThrowIfFailed(child->put_text(value.get()), "IXMLDOMNode::put_text");
}

std::optional<TXMLDETAILSType> TXMLDATABASEType::Get_DETAILS() const {
    UniqueCom<IXMLDOMNode> child = ChildNode(L"DETAILS");
    if (!child) return std::nullopt;
    return TXMLDETAILSType(std::move(child), Document());
}

// Each call rescans the children. An index from Count stays valid only while no DATABASE is added
// or removed.
std::size_t TXMLDATABASESType::Count() const { return ChildElements(Node(), L"DATABASE").size(); }

TXMLDATABASEType TXMLDATABASESType::Get_Item(std::size_t index) const {
    std::vector<UniqueCom<IXMLDOMNode>> items = ChildElements(Node(), L"DATABASE");
    if (index >= items.size()) throw std::out_of_range("DATABASE index out of range");
    return TXMLDATABASEType(std::move(items[index]), Document());
}

TXMLDATABASEType TXMLDATABASESType::Add() { return TXMLDATABASEType(NewChild(L"DATABASE", nullptr), Document()); }

TXMLDATABASEType TXMLDATABASESType::Insert(std::size_t index) {
    std::vector<UniqueCom<IXMLDOMNode>> items = ChildElements(Node(), L"DATABASE");
    // An index at or past the end appends, as Add does.
    IXMLDOMNode* before = index < items.size() ? items[index].get() : nullptr;
    return TXMLDATABASEType(NewChild(L"DATABASE", before), Document());
}

std::optional<TXMLDATABASESType> TXMLDBCONFIGType::Get_DATABASES() const {
    UniqueCom<IXMLDOMNode> child = ChildNode(L"DATABASES");
    if (!child) return std::nullopt;
    return TXMLDATABASESType(std::move(child), Document());
}

void LoadDBCONFIG(const std::string& xml, UniqueCom<IXMLDOMDocument>& document,
                  std::optional<TXMLDBCONFIGType>& root) {
    // root is cleared first, so its reference to the old document goes before the document itself.
    root.reset();
    document.reset();
    ThrowIfFailed(CoCreateInstance(kClsidDOMDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidIXMLDOMDocument,
                                   document.put_void()),
                  "CoCreateInstance(DOMDocument60)");
    // Synchronous, so loadXML has finished parsing when it returns.
    ThrowIfFailed(document->put_async(VARIANT_FALSE), "IXMLDOMDocument::put_async");
    // Whitespace-only text between elements is dropped on load.
    ThrowIfFailed(document->put_preserveWhiteSpace(VARIANT_FALSE), "IXMLDOMDocument::put_preserveWhiteSpace");
    // Handed over as UTF-16 text: the encoding named in the declaration does not apply again.
    const UniqueBstr text(AllocBstrUtf8(xml));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = document->loadXML(text.get(), &loaded);
    // The parser's own reason is used when it can be read; otherwise a generic text is thrown.
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
        std::string reason = "the configuration is not well-formed XML";
        UniqueCom<IXMLDOMParseError> error;
        UniqueBstr why;
        if (SUCCEEDED(document->get_parseError(error.put())) && error && SUCCEEDED(error->get_reason(why.put())) &&
            why) {
            reason = BstrToUtf8(why.get());
        }
        throw std::runtime_error(reason);
    }
    UniqueCom<IXMLDOMElement> element;
    // A document without a root element leaves root empty without throwing.
    if (FAILED(document->get_documentElement(element.put())) || !element) return;
    UniqueBstr name;
    ThrowIfFailed(element->get_nodeName(name.put()), "IXMLDOMElement::get_nodeName");
    // A different root element leaves root empty while the document stays loaded.
    if (BstrView(name.get()) != L"DBCONFIG") return;
    UniqueCom<IXMLDOMNode> node;
    // The binding holds the element through its IXMLDOMNode interface.
    ThrowIfFailed(element->QueryInterface(kIidIXMLDOMNode, node.put_void()), "IXMLDOMElement::QueryInterface");
    root.emplace(std::move(node), document.get());
}

}  // namespace nelto
