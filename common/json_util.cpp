#include "common/json_util.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace nelto {

std::string ToCompactJson(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

namespace {

// Builds the value from the parser's events and stops the parse at the first bound passed. The
// containers being filled are kept on a stack of their own: no recursion, whatever the text.
class BoundedBuilder {
public:
    explicit BoundedBuilder(const JsonLimits& limits) : limits_(limits) {}

    Json& Root() { return root_; }

    bool null() { return Add(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return Add(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return Add(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return Add(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return Add(Json(value)) != nullptr; }
    bool string(Json::string_t& value) {
        return value.size() <= limits_.stringBytes && Add(Json(std::move(value))) != nullptr;
    }
    bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

    bool start_object(std::size_t) { return Open(Json::object()); }
    bool key(Json::string_t& name) {
        if (name.size() > limits_.stringBytes) return false;
        Json::object_t& object = *open_.back()->get_ptr<Json::object_t*>();
        // A key given twice keeps its place; the value that follows replaces the earlier one.
        member_ = &object[std::move(name)];
        return object.size() <= limits_.membersPerObject;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    // Puts the value where the text has it; nullptr once the count of values is past its bound.
    Json* Add(Json&& value) {
        if (++values_ > limits_.values) return nullptr;
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            Json::array_t& array = *container.get_ptr<Json::array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool Open(Json&& container) {
        if (open_.size() >= static_cast<std::size_t>(limits_.depth)) return false;
        Json* added = Add(std::move(container));
        if (!added) return false;
        open_.push_back(added);
        return true;
    }

    const JsonLimits& limits_;
    Json root_;
    std::vector<Json*> open_;  // the arrays and objects being filled, innermost last
    Json* member_ = nullptr;   // the member whose key came last
    std::size_t values_ = 0;
};

}  // namespace

std::optional<Json> ParseJson(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.textBytes) return std::nullopt;
    // A NUL byte is valid nowhere in JSON, and the parser would end the text there, answering
    // the value before it whatever follows.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    BoundedBuilder builder(limits);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return std::move(builder.Root());
}

std::optional<Json> ParseJsonObject(std::string_view text, const JsonLimits& limits) {
    std::optional<Json> parsed = ParseJson(text, limits);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

namespace {

// The member of an object under key, or nullptr. A small object is searched member by member,
// which costs less than hashing the key; a larger one through its hash index. Looked up by the
// view itself: no key text is made for it.
const Json* Member(const Json& object, std::string_view key) {
    constexpr std::size_t kScanned = 8;
    if (object.size() <= kScanned) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == key) return &*it;
        }
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

const Json* JsonFind(const Json& root, std::string_view path) {
    const Json* node = &root;
    while (true) {
        if (!node->is_object()) return nullptr;
        const auto dot = path.find('.');
        const std::string_view key = path.substr(0, dot);
        node = Member(*node, key);
        if (!node) return nullptr;
        if (dot == std::string_view::npos) return node;
        path.remove_prefix(dot + 1);
    }
}

namespace {

std::string TextOf(const Json* v) {
    if (!v || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    return ToCompactJson(*v);
}

}  // namespace

std::string JsonText(const Json& root, std::string_view path) { return TextOf(JsonFind(root, path)); }

void AppendJsonText(std::string& out, const Json& root, std::string_view path) {
    const Json* v = JsonFind(root, path);
    if (v && v->is_string()) {
        out += v->get_ref<const std::string&>();
    } else {
        out += TextOf(v);
    }
}

std::int64_t JsonInt(const Json& root, std::string_view path, std::int64_t def) {
    const Json* v = JsonFind(root, path);
    if (!v) return def;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : def;
    }
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        std::string_view text(s);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return n;
    }
    return def;
}

bool JsonBool(const Json& root, std::string_view path) {
    const Json* v = JsonFind(root, path);
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_number()) return v->get<std::int64_t>() != 0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    return true;
}

}  // namespace nelto
