// The printer's escaping and CDATA sections on any text: escaped text holds no raw '"', '&', '<'
// or '>' and reads back as the text; the CDATA sections read back as the text and none holds a
// "]]>"; a text-only element prints on one line. The password mask of log lines on any text: no
// crash, and a text without "PASSWORD" in any case comes back as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "worker/dbc/dbc_rules.h"
#include "worker/dbc/xml_format.h"

namespace {

std::string Unescape(std::string_view text) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    while (!text.empty()) {
        bool matched = false;
        if (text.front() == '&') {
            for (const auto& [entity, c] : entities) {
                if (text.substr(0, entity.size()) == entity) {
                    out += c;
                    text.remove_prefix(entity.size());
                    matched = true;
                    break;
                }
            }
            FUZZ_CHECK(matched);  // every '&' starts one of the four
            continue;
        }
        out += text.front();
        text.remove_prefix(1);
    }
    return out;
}

// The concatenated contents of CDATA sections; each ends at the first "]]>" after its start.
std::string ReadCData(std::string_view text) {
    constexpr std::string_view open = "<![CDATA[";
    std::string out;
    FUZZ_CHECK(!text.empty());
    while (!text.empty()) {
        FUZZ_CHECK(text.substr(0, open.size()) == open);
        text.remove_prefix(open.size());
        const std::size_t end = text.find("]]>");
        FUZZ_CHECK(end != std::string_view::npos);
        out.append(text.substr(0, end));
        text.remove_prefix(end + 3);
    }
    return out;
}

bool HasPassword(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper.find("PASSWORD") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string escaped = nelto::XmlEscape(text);
    FUZZ_CHECK(escaped.find_first_of("\"<>") == std::string::npos);
    FUZZ_CHECK(Unescape(escaped) == text);

    FUZZ_CHECK(ReadCData(nelto::WrapCData(text)) == text);

    nelto::XmlTreeData element{nelto::XmlNodeKind::Element, "A", std::nullopt, {{"k", std::string(text)}},
                               {{nelto::XmlNodeKind::Text, "#text", std::string(text), {}, {}}}};
    const nelto::XmlTreeDataNode node(element);
    FUZZ_CHECK(nelto::FormatXmlNode(&node, "") == "<A k=\"" + escaped + "\">" + escaped + "</A>\r\n");

    const std::string masked = nelto::MaskPasswordTexts(text);
    if (!HasPassword(text)) FUZZ_CHECK(masked == text);
    return 0;
}
