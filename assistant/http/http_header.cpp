#include "assistant/http/http_header.h"

#include "common/ascii.h"

namespace nelto {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string THttpHeader::Name(int index) const {
    return index >= 0 && index < Count() ? entries_[static_cast<std::size_t>(index)].first : std::string();
}

std::string THttpHeader::Value(int index) const {
    return index >= 0 && index < Count() ? entries_[static_cast<std::size_t>(index)].second : std::string();
}

void THttpHeader::Add(std::string_view name, std::string_view value) {
    entries_.emplace_back(std::string(name), std::string(value));
}

void THttpHeader::SetText(std::string_view raw) {
    entries_.clear();
    while (!raw.empty()) {
        const std::size_t end = raw.find('\n');
        std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("HTTP/")) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = TrimBlanks(line.substr(0, colon));
        if (name.empty()) continue;
        Add(name, TrimBlanks(line.substr(colon + 1)));
    }
}

std::string THttpHeader::Find(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (EqualsNoCase(n, name)) return v;
    }
    return {};
}

}  // namespace nelto
