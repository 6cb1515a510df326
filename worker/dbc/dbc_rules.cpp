/*
 * Text rules behind the configuration rewrite: drive paths re-pointed under a new base folder,
 * names of the temporary copy and cross-process lock, and password masking for log lines. Masking
 * walks the text with a small reader that classifies each piece starting at a '<' and reports
 * where it ends; no tree is built, so broken markup is copied, not rejected.
 */
#include "worker/dbc/dbc_rules.h"

#include <cctype>

#include "common/ascii.h"
#include "worker/cipher/md5.h"

namespace nelto {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Resuming after the replacement stops replaced text from being searched again, so four
        // backslashes in a row become two, not one.
        at += to.size();
    }
    return text;
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// One piece of markup starting at a '<'.
struct Markup {
    enum class Type { StartTag, EmptyTag, EndTag, Other };
    Type type = Type::Other;
    std::string_view name;
    std::size_t end = npos;  // just past the markup; npos when it is not terminated
};

std::size_t PastToken(std::string_view xml, std::size_t from, std::string_view token) {
    const std::size_t at = xml.find(token, from);
    return at == npos ? npos : at + token.size();
}

// A name ends at whitespace, '/' or '>', so <a/> has the name a.
bool NameChar(char c) { return c != '/' && c != '>' && !std::isspace(static_cast<unsigned char>(c)); }

Markup ReadMarkup(std::string_view xml, std::size_t at) {
    Markup m;
    if (StartsWith(xml, at, "<!--")) {
        m.end = PastToken(xml, at + 4, "-->");
    } else if (StartsWith(xml, at, "<![CDATA[")) {
        m.end = PastToken(xml, at + 9, "]]>");
    } else if (StartsWith(xml, at, "<?")) {
        m.end = PastToken(xml, at + 2, "?>");
    } else if (StartsWith(xml, at, "<!")) {
        m.end = PastToken(xml, at + 2, ">");
    } else if (StartsWith(xml, at, "</")) {
        m.type = Markup::Type::EndTag;
        std::size_t i = at + 2;
        while (i < xml.size() && NameChar(xml[i])) ++i;
        m.name = xml.substr(at + 2, i - (at + 2));
        m.end = PastToken(xml, i, ">");
    } else {
        std::size_t i = at + 1;
        while (i < xml.size() && NameChar(xml[i])) ++i;
        m.name = xml.substr(at + 1, i - (at + 1));
        if (m.name.empty()) {
            m.end = at + 1;  // a stray '<': copied as it is
            return m;
        }
        // Quotes are tracked so a '>' inside an attribute value does not end the tag.
        char quote = 0;
        for (; i < xml.size(); ++i) {
            const char c = xml[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                // Comments, CDATA, processing instructions and declarations keep the type Other.
                m.type = xml[i - 1] == '/' ? Markup::Type::EmptyTag : Markup::Type::StartTag;
                m.end = i + 1;
                break;
            }
        }
    }
    return m;
}

}  // namespace

std::string ExtractPathTail(std::string_view path) {
    // "D:/A/DB/x.db" is the same drive path as "D:\A\DB\x.db" and gives the same tail.
    if (path.size() > 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        const std::string normal = ReplaceAll(ReplaceAll(std::string(path), "\\\\", "\\"), "/", "\\");
        int found = 0;
        // Counts separators from the end: D:/A/DB/x.db gives \DB\x.db; D:\x.db, with one
        // separator, is returned as given, not normalised.
        for (std::size_t i = normal.size(); i-- > 0;) {
            if (normal[i] == '\\' && ++found == 2) return normal.substr(i);
        }
    }
    return std::string(path);
}

std::string BuildNewPath(std::string_view baseFolder, std::string_view tail) {
    if (tail.empty()) return {};
    if (!baseFolder.empty() && baseFolder.back() == '\\') baseFolder.remove_suffix(1);
    std::string path(baseFolder);
    if (tail.front() != '\\') path += '\\';
    path += tail;
    return path;
}

bool IsPasswordElementName(std::string_view name) {
    // Only ASCII letters are upper-cased, so PassWord matches.
    return UpperAscii(std::string(name)).find("PASSWORD") != std::string::npos;
}

std::string MaskPasswordTexts(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    std::size_t i = 0;
    while (i < xml.size()) {
        const std::size_t open = xml.find('<', i);
        if (open == npos) {
            out.append(xml.substr(i));
            break;
        }
        out.append(xml.substr(i, open - i));
        const Markup tag = ReadMarkup(xml, open);
        if (tag.end == npos) {
            out.append(xml.substr(open));
            break;
        }
        out.append(xml.substr(open, tag.end - open));
        i = tag.end;
        // Self-closing tags, end tags and other markup are copied and the walk goes on.
        if (tag.type != Markup::Type::StartTag || !IsPasswordElementName(tag.name)) continue;
        // Everything up to the matching end tag is the password's content.
        int depth = 1;
        // Nested start tags raise the depth, so the mask covers them up to the password's own end
        // tag: <DB_PASSWORD>abc</DB_PASSWORD> becomes <DB_PASSWORD>******</DB_PASSWORD>, while
        // <Password></Password> stays as it is.
        std::size_t scan = i;
        for (;;) {
            const std::size_t next = xml.find('<', scan);
            const Markup inner = next == npos ? Markup{} : ReadMarkup(xml, next);
            if (inner.end == npos) {
                // With no closing tag, all the remaining text becomes one mask, unless none
                // remains.
                if (i < xml.size()) out += kPasswordMask;
                i = xml.size();
                break;
            }
            if (inner.type == Markup::Type::StartTag) ++depth;
            if (inner.type == Markup::Type::EndTag && --depth == 0) {
                if (next > i) out += kPasswordMask;
                out.append(xml.substr(next, inner.end - next));
                i = inner.end;
                break;
            }
            scan = inner.end;
        }
    }
    return out;
}

std::string DbcTempPath(std::string_view dbcPath, std::string_view stamp17, unsigned n) {
    const std::size_t dot = dbcPath.find_last_of('.');
    const std::size_t sep = dbcPath.find_last_of("\\/:");
    // A dot counts as the extension only after the last separator; C:\x\GRSDSDB.dbc with stamp S
    // and n 2 gives C:\x\GRSDSDB._tmpDestS.dbc2.
    const bool hasExt = dot != npos && (sep == npos || dot > sep);
    const std::string_view stem = hasExt ? dbcPath.substr(0, dot) : dbcPath;
    const std::string_view ext = hasExt ? dbcPath.substr(dot) : std::string_view();
    std::string path(stem);
    path.append("._tmpDest").append(stamp17).append(ext).append(std::to_string(n));
    return path;
}

std::string DbcLockName(std::string_view upperCanonicalPath) {
    // Hashing makes a fixed-length name, without backslashes, from a path of any length.
    return "Local\\Nelto.DBC." + Md5HexUpper(upperCanonicalPath);
}

}  // namespace nelto
