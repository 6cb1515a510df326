#pragma once
// The client's database configuration as an MSXML 6 document: the element bindings the rewrite
// reads and writes it through, and the view of MSXML nodes the pretty printer prints.
//
// Texts are UTF-8 here and UTF-16 at MSXML. COM must be initialised on the calling thread for as
// long as any object below lives; everything runs on that thread. Failures of MSXML calls that
// matter throw std::runtime_error naming the call and its HRESULT.

#include <windows.h>
#include <msxml2.h>

#include <memory>
#include <optional>
#include <string>

#include "common/win/com.h"
#include "worker/dbc/xml_format.h"

namespace nelto {

// MSXML 6 by class id: the mingw-w64 headers do not carry all of these.
inline constexpr GUID kClsidDOMDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
inline constexpr GUID kIidIXMLDOMDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
inline constexpr GUID kIidIXMLDOMNode = {0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// The MSXML node as the printer sees it. Keeps its own reference to the node.
class TMsxmlFormatNode : public IXmlFormatNode {
public:
    explicit TMsxmlFormatNode(IXMLDOMNode* node);
    XmlNodeKind Kind() const override;
    std::string Name() const override;
    std::optional<std::string> Value() const override;
    std::vector<XmlAttribute> Attributes() const override;
    std::size_t ChildCount() const override;
    std::unique_ptr<IXmlFormatNode> Child(std::size_t index) const override;

private:
    IXMLDOMNodeList* Children() const;

    UniqueCom<IXMLDOMNode> node_;
    mutable UniqueCom<IXMLDOMNodeList> children_;
};

// The XML text of a node as MSXML writes it.
std::string NodeXml(IXMLDOMNode* node);

// An element with text get and set of its child elements by name. A getter gives the text of the
// first child element of that name, or "" when there is none; a setter replaces that child's
// content by the text and creates the child, as the last child, when there is none.
class TXMLNodeBinding {
public:
    TXMLNodeBinding(UniqueCom<IXMLDOMNode> node, IXMLDOMDocument* document);
    IXMLDOMNode* Node() const { return node_.get(); }
    bool HasChild(const wchar_t* name) const;
    std::string ChildText(const wchar_t* name) const;
    void SetChildText(const wchar_t* name, const std::string& text);

protected:
    // The first child element of that name; empty when there is none.
    UniqueCom<IXMLDOMNode> ChildNode(const wchar_t* name) const;
    // Creates an element of that name; placed before `before`, or last when before is null.
    UniqueCom<IXMLDOMNode> NewChild(const wchar_t* name, IXMLDOMNode* before);
    IXMLDOMDocument* Document() const { return document_.get(); }

private:
    UniqueCom<IXMLDOMNode> node_;
    UniqueCom<IXMLDOMDocument> document_;
};

#define NELTO_XML_TEXT(NAME)                                                        \
    std::string Get_##NAME() const { return ChildText(L## #NAME); }                 \
    void Set_##NAME(const std::string& value) { SetChildText(L## #NAME, value); }

class TXMLDETAILSType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    NELTO_XML_TEXT(PROVIDER)
    NELTO_XML_TEXT(DATASOURCE)
    NELTO_XML_TEXT(DATASOURCE_BAKUP)
    NELTO_XML_TEXT(PERSIST_SECURITY_INFO)
    NELTO_XML_TEXT(USERID)
    NELTO_XML_TEXT(JET_OLEDB_PASSWORD)
    NELTO_XML_TEXT(MODE)
    NELTO_XML_TEXT(PASSWORD)
};

class TXMLDATABASEType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    NELTO_XML_TEXT(DISPLAY)
    NELTO_XML_TEXT(NAME)
    NELTO_XML_TEXT(ENABLE)
    NELTO_XML_TEXT(DBTYPE)
    NELTO_XML_TEXT(CONTYPE)
    NELTO_XML_TEXT(COMMENT)
    NELTO_XML_TEXT(LOCALDB)
    NELTO_XML_TEXT(CONSTR)
    NELTO_XML_TEXT(LOCALDB_BAKUP)
    // The DETAILS child; empty when there is none.
    std::optional<TXMLDETAILSType> Get_DETAILS() const;
};

// The DATABASE children of DATABASES, in document order.
class TXMLDATABASESType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    std::size_t Count() const;
    TXMLDATABASEType Get_Item(std::size_t index) const;
    // A new empty DATABASE as the last one, or before the one at index.
    TXMLDATABASEType Add();
    TXMLDATABASEType Insert(std::size_t index);
};

class TXMLDBCONFIGType : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    // The DATABASES child; empty when there is none.
    std::optional<TXMLDATABASESType> Get_DATABASES() const;
    NELTO_XML_TEXT(DATABACKUP_PATH)
    NELTO_XML_TEXT(DATABACKUP_LOG)
};

#undef NELTO_XML_TEXT

// Parses the configuration text (UTF-8; a declared encoding is not applied again) into a new
// MSXML 6 document and binds its root element DBCONFIG. Throws when MSXML is missing or the text
// does not parse; root stays empty when the root element is not DBCONFIG.
void LoadDBCONFIG(const std::string& xml, UniqueCom<IXMLDOMDocument>& document,
                  std::optional<TXMLDBCONFIGType>& root);

}  // namespace nelto
