/*
 * Writes and reads the support-file format declared beside it. BundleText masks each part, turns
 * blanks and line breaks in its name into underscores so the header stays one line with the length
 * as its last word, and records the masked content's byte length. ParseBundle reads that length
 * and takes exactly that many bytes, so content lines that look like headers are never taken for
 * one. Reading back written text gives the changed names and the masked contents.
 */
#include "check/bundle.h"

#include <charconv>

#include "check/mask.h"

namespace nelto::check {
namespace {

constexpr std::string_view kFence = "=====";

}  // namespace

std::string BundleText(const std::vector<BundlePart>& parts) {
    std::string text = std::string(kBundleFirstLine) + "\n";
    for (const BundlePart& part : parts) {
        std::string name = part.name;
        for (char& c : name) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
        }
        const std::string content = MaskPersonalData(part.content);
        // The length is taken after masking, because masking can change it.
        text += std::string(kFence) + " " + name + " " + std::to_string(content.size()) + " " + std::string(kFence) + "\n";
        text += content + "\n";
    }
    return text;
}

std::optional<std::vector<BundlePart>> ParseBundle(std::string_view text) {
    const std::string first = std::string(kBundleFirstLine) + "\n";
    // Text without the exact first line and its line break, empty text included, is not a support
    // file.
    if (text.substr(0, first.size()) != first) return std::nullopt;
    std::vector<BundlePart> parts;
    std::size_t at = first.size();
    while (at < text.size()) {
        const std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string_view::npos) return std::nullopt;
        const std::string_view header = text.substr(at, lineEnd - at);
        // "===== name n ====="
        if (header.size() < 2 * kFence.size() + 4 || header.substr(0, kFence.size() + 1) != "===== " ||
            header.substr(header.size() - kFence.size() - 1) != " =====") {
            return std::nullopt;
        }
        // For the header "===== report.txt 42 =====", inner is "report.txt 42".
        const std::string_view inner = header.substr(kFence.size() + 1, header.size() - 2 * kFence.size() - 2);
        const std::size_t blank = inner.rfind(' ');
        // The last blank divides name from number; a blank at position 0 means an empty name and
        // is rejected.
        if (blank == std::string_view::npos || blank == 0) return std::nullopt;
        std::size_t length = 0;
        const std::string_view number = inner.substr(blank + 1);
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), length);
        // The whole number must parse: "12a", an empty number or one too large for size_t fail.
        if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
        const std::size_t contentStart = lineEnd + 1;
        // The first test keeps contentStart + length from overflowing, the second keeps the
        // closing line break inside the text, the third checks it is one.
        if (length > text.size() - contentStart || contentStart + length >= text.size() ||
            text[contentStart + length] != '\n') {
            return std::nullopt;
        }
        parts.push_back(BundlePart{std::string(inner.substr(0, blank)), std::string(text.substr(contentStart, length))});
        // Reaching exactly the end of the text ends the loop with all parts.
        at = contentStart + length + 1;
    }
    return parts;
}

}  // namespace nelto::check
