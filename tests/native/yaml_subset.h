#pragma once
// A reader for the part of YAML our documents use (docs/api.yaml), enough to check their
// structure without a YAML library: block mappings and sequences indented with spaces, "- key:"
// items, plain, 'single' and "double" quoted scalars on one line, the block scalars |, |-, > and
// >-, the empty flow collections {} and [], and comments. Every scalar reads as a text.
// Anything else (tabs, anchors, tags, other flow collections, several documents, scalars over
// several lines, duplicate keys, stray indentation) is refused with YamlSubsetError naming the
// line, so a document that strays from the subset fails loudly rather than reading wrong.

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nelto::test {

struct YamlSubsetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

nlohmann::ordered_json ReadYamlSubset(std::string_view text);

}  // namespace nelto::test
