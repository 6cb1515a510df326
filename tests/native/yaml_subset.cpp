/*
 * Reads a YAML subset into an ordered JSON value for tests. It covers block mappings, block
 * sequences, plain and quoted scalars, the empty flow forms {} and [], and literal or folded block
 * scalars. Reader first splits the text into Lines. Then a recursive descent over lines_ moves the
 * cursor i_ forward, and each block is found by its indentation. Anything outside the subset
 * raises YamlSubsetError with the line number, for example tabs in indentation, document markers,
 * anchors, tags, other flow collections, duplicate keys or stray indentation. Plain scalars stay
 * strings without type resolution, and an empty value becomes null.
 */
#include "tests/native/yaml_subset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nelto::test {
namespace {

using Yaml = nlohmann::ordered_json;

// A line of only spaces gets an empty raw and an indent equal to its length; BlockScalar reads
// such a line as an empty body line.
struct Line {
    int number;         // 1-based, for messages
    std::size_t indent;  // leading spaces
    std::string raw;     // without the indentation, with any comment
};

[[noreturn]] void Fail(int line, const std::string& what) {
    throw YamlSubsetError("line " + std::to_string(line) + ": " + what);
}

// The text without a trailing comment (a '#' at the start or after a blank, outside quotes) and
// without trailing blanks.
std::string WithoutComment(const std::string& text) {
    // Tracks the open quote character. Inside double quotes a backslash skips the next character,
    // so an escaped quote does not close the string.
    char quote = 0;
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\' && quote == '"') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && (i == 0 || text[i - 1] == ' ')) {
            end = i;
            break;
        }
    }
    std::string result = text.substr(0, end);
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A quoted scalar starting at text[0]; end receives the position after the closing quote.
std::string Quoted(const std::string& text, std::size_t& end, int line) {
    const char quote = text[0];
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // In single quotes a doubled '' stands for one quote; any other single quote closes the
        // scalar.
        if (quote == '\'' && c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                ++i;
                continue;
            }
            end = i + 1;
            return value;
        }
        if (quote == '"' && c == '"') {
            end = i + 1;
            return value;
        }
        if (quote == '"' && c == '\\') {
            // A backslash at the very end leaves the loop and is reported as unterminated.
            if (++i >= text.size()) break;
            switch (text[i]) {
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                case '/': value += '/'; break;
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'u': {
                    // The four hex digits must lie inside the text at i + 1 to i + 4.
                    if (i + 4 >= text.size()) Fail(line, "short \\u escape");
                    AppendUtf8(value, static_cast<std::uint32_t>(std::stoul(text.substr(i + 1, 4), nullptr, 16)));
                    i += 4;
                    break;
                }
                default: Fail(line, std::string("unknown escape \\") + text[i]);
            }
            continue;
        }
        value += c;
    }
    // Reached only when the text ends before a closing quote.
    Fail(line, "unterminated quoted scalar");
}

// A scalar value (the whole rest of a line, comment removed).
Yaml Scalar(const std::string& text, int line) {
    // An empty value, as after "key:" with nothing nested, is null.
    if (text.empty()) return nullptr;
    if (text == "{}") return Yaml::object();
    if (text == "[]") return Yaml::array();
    const char first = text[0];
    if (first == '"' || first == '\'') {
        std::size_t end = 0;
        std::string value = Quoted(text, end, line);
        if (end != text.size()) Fail(line, "text after a quoted scalar");
        return value;
    }
    if (first == '{' || first == '[') Fail(line, "flow collections other than {} and [] are not read");
    if (first == '&' || first == '*' || first == '!') Fail(line, "anchors, aliases and tags are not read");
    if (first == '|' || first == '>') Fail(line, "block scalar where none can be");
    if (first == '@' || first == '`') Fail(line, "reserved indicator");
    // A plain scalar stays text, so "42" or "true" become strings.
    return text;
}

class Reader {
public:
    // Splits on '\n' and strips a trailing '\r'. A final newline yields one more, empty line,
    // because the loop runs again with at equal to the text size.
    explicit Reader(std::string_view text) {
        int number = 0;
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string raw(text.substr(at, end - at));
            ++number;
            at = end + 1;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            const std::size_t indent = raw.find_first_not_of(' ');
            // Only a tab as the first non-blank character is refused; tabs later in the line are
            // content.
            if (indent != std::string::npos && raw[indent] == '\t') Fail(number, "tab in the indentation");
            lines_.push_back({number, indent == std::string::npos ? raw.size() : indent,
                              indent == std::string::npos ? std::string() : raw.substr(indent)});
            if (end == text.size()) break;
        }
    }

    Yaml Document() {
        SkipEmpty();
        // Checked before the end test, so a file holding only "---" is refused rather than read as
        // empty.
        if (i_ < lines_.size() && lines_[i_].raw.rfind("---", 0) == 0) Fail(lines_[i_].number, "document markers");
        if (i_ >= lines_.size()) return nullptr;
        const std::size_t indent = lines_[i_].indent;
        if (indent != 0) Fail(lines_[i_].number, "the document must start at column 1");
        Yaml root = Block(indent);
        SkipEmpty();
        // Any line left after the root block is refused, for example a "- item" following a root
        // mapping.
        if (i_ < lines_.size()) Fail(lines_[i_].number, "unexpected indentation");
        return root;
    }

private:
    bool IsEmpty(const Line& line) const { return WithoutComment(line.raw).empty(); }
    void SkipEmpty() {
        while (i_ < lines_.size() && IsEmpty(lines_[i_])) ++i_;
    }
    // An item is "-" alone or starts with "- ", so "-1" or "-x:" are not items.
    static bool IsItem(const std::string& text) { return text == "-" || text.rfind("- ", 0) == 0; }

    // The node whose lines start at the current line with this indentation.
    Yaml Block(std::size_t indent) {
        SkipEmpty();
        // The first non-empty line decides between a sequence and a mapping; callers have made
        // sure such a line remains.
        return IsItem(WithoutComment(lines_[i_].raw)) ? Sequence(indent) : Mapping(indent);
    }

    // The value after "key:" or "-": on the line itself, a block scalar, or a nested block.
    Yaml Value(const std::string& rest, std::size_t indent, int number, bool sequenceMayFollow) {
        if (rest == "|" || rest == "|-" || rest == ">" || rest == ">-") return BlockScalar(rest, indent);
        if (!rest.empty()) {
            Yaml value = Scalar(rest, number);
            SkipEmpty();
            // A value on the key's own line cannot have deeper lines after it: "a: 1" followed by
            // "  b: 2" fails.
            if (i_ < lines_.size() && lines_[i_].indent > indent) Fail(lines_[i_].number, "unexpected indentation");
            return value;
        }
        SkipEmpty();
        if (i_ >= lines_.size()) return nullptr;
        const Line& next = lines_[i_];
        // A deeper next line opens a nested block at that line's own indentation.
        if (next.indent > indent) return Block(next.indent);
        // "key:" followed by "- item" lines at the key's own indentation.
        if (sequenceMayFollow && next.indent == indent && IsItem(WithoutComment(next.raw))) return Sequence(indent);
        // Nothing deeper follows, as when "a:" is followed by a sibling key, so the value is null.
        return nullptr;
    }

    Yaml Mapping(std::size_t indent) {
        Yaml map = Yaml::object();
        for (SkipEmpty(); i_ < lines_.size() && lines_[i_].indent == indent; SkipEmpty()) {
            const Line line = lines_[i_];
            const std::string text = WithoutComment(line.raw);
            // An item line at the mapping's indentation ends the mapping instead of failing here.
            if (IsItem(text)) break;
            std::string key;
            std::size_t after = 0;
            if (text[0] == '"' || text[0] == '\'') {
                key = Quoted(text, after, line.number);
            } else {
                after = text.find(':');
                // Skips colons not followed by a blank or the line's end. For "a:b: c", the colon
                // at 1 is followed by 'b', so the search goes on to 3 and the key is "a:b".
                while (after != std::string::npos && after + 1 < text.size() && text[after + 1] != ' ') {
                    after = text.find(':', after + 1);
                }
                if (after == std::string::npos) Fail(line.number, "neither \"key:\" nor \"- item\"");
                key = text.substr(0, after);
                // Keys starting with a flow, anchor, alias, tag or block indicator are refused.
                if (key.empty() || key.find_first_of("{}[]&*!|>") == 0) Fail(line.number, "unreadable key");
            }
            // Mainly guards quoted keys, whose closing quote must be followed directly by ':'.
            if (after >= text.size() || text[after] != ':' || (after + 1 < text.size() && text[after + 1] != ' ')) {
                Fail(line.number, "a key must be followed by \": \" or end the line with \":\"");
            }
            std::string rest = text.substr(after + 1);
            rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
            if (map.contains(key)) Fail(line.number, "duplicate key " + key);
            // The cursor moves past the key line before Value reads the lines that follow.
            ++i_;
            map[key] = Value(rest, indent, line.number, true);
        }
        if (i_ < lines_.size() && lines_[i_].indent > indent) Fail(lines_[i_].number, "unexpected indentation");
        return map;
    }

    Yaml Sequence(std::size_t indent) {
        Yaml list = Yaml::array();
        for (SkipEmpty(); i_ < lines_.size() && lines_[i_].indent == indent; SkipEmpty()) {
            // A reference, because a "- key: value" line is rewritten in place below.
            Line& line = lines_[i_];
            const std::string text = WithoutComment(line.raw);
            if (!IsItem(text)) break;
            if (text == "-") {
                ++i_;
                // A bare "-" takes its value only from deeper lines; a following item at the same
                // indentation is a sibling, not a nested sequence.
                list.push_back(Value("", indent, line.number, false));
                continue;
            }
            // content is the column of the item's text after "-" and its blanks. For "- a: 1" that
            // is 2.
            const std::size_t content = text.find_first_not_of(' ', 1);
            const std::string rest = text.substr(content);
            // Plain text is a mapping when it holds ": " or ends with ':'. Quoted text is one when
            // a closing quote is followed by ": ".
            const bool isMapping = rest[0] != '"' && rest[0] != '\''
                                       ? rest.find(": ") != std::string::npos || rest.back() == ':'
                                       : rest.find("\": ") != std::string::npos || rest.find("': ") != std::string::npos;
            if (isMapping) {
                // "- key: value": the item is a mapping indented as far as its first key.
                line.indent = indent + content;
                line.raw = line.raw.substr(content);
                list.push_back(Mapping(line.indent));
            } else {
                ++i_;
                list.push_back(Value(rest, indent, line.number, false));
            }
        }
        return list;
    }

    // The lines indented deeper than the key: | keeps line breaks, > folds them into blanks; the
    // "-" forms drop the final line break.
    Yaml BlockScalar(const std::string& style, std::size_t indent) {
        std::vector<std::string> body;
        std::size_t bodyIndent = std::string::npos;
        while (i_ < lines_.size()) {
            const Line& line = lines_[i_];
            // Lines of only blanks stay in the body as empty lines, whatever their indentation.
            if (line.raw.empty()) {
                body.emplace_back();
                ++i_;
                continue;
            }
            if (line.indent <= indent) break;
            // The first body line sets the indentation; deeper lines keep their extra indentation
            // as leading spaces. A '#' here is content, because raw still holds it.
            if (bodyIndent == std::string::npos) bodyIndent = line.indent;
            if (line.indent < bodyIndent) Fail(line.number, "block scalar line indented less than its first");
            body.push_back(std::string(line.indent - bodyIndent, ' ') + line.raw);
            ++i_;
        }
        while (!body.empty() && body.back().empty()) body.pop_back();
        std::string value;
        for (std::size_t k = 0; k < body.size(); ++k) {
            // '|' joins with line breaks. '>' joins with a blank unless either neighbour is empty,
            // so "a" and "b" become "a b".
            if (k > 0) value += style[0] == '|' || body[k].empty() || body[k - 1].empty() ? '\n' : ' ';
            value += body[k];
        }
        // Only the one-character headers "|" and ">" add the final line break; an empty body stays
        // empty.
        if (style.size() == 1 && !value.empty()) value += '\n';
        return value;
    }

    std::vector<Line> lines_;
    // The index of the next line to read, shared by every parsing method and only moved forward.
    std::size_t i_ = 0;
};

}  // namespace

// Each call builds its own Reader, so no state carries over between texts.
Yaml ReadYamlSubset(std::string_view text) { return Reader(text).Document(); }

}  // namespace nelto::test
