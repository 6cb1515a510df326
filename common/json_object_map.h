#pragma once
// The object type of our JSON values: members in the order they were added, found through a hash
// index (tsl::ordered_map), so that building or reading an object of n members costs O(n) and not
// O(n^2) as with a member vector searched on every insert. Portable: no windows.h.
//
// tsl::ordered_map hands out its pairs as const (the key must not change); nlohmann's iterators
// give the value as a plain reference. This adaptor wraps the map and its iterators so that the
// value is writable and the key is not, and offers the members nlohmann's basic_json uses of its
// object type, nothing more: a use not listed here fails to compile instead of passing unnoticed.
//
// Semantics as with nlohmann's ordered_map: operator[] and emplace keep the first position of a
// key (a key given twice keeps its place, the later value wins where the caller assigns it);
// erase keeps the order of the others, at O(n) per member erased. The members are kept in one
// vector, as nlohmann's ordered_map keeps them: adding a member may move the others, so a
// reference to one member does not outlive the next insert into the same object.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace nelto {

// SipHash of data under the 128-bit key (k0, k1), with c compression and d finalisation rounds
// (SipHash-1-3 by default, SipHash-2-4 with 2 and 4).
std::uint64_t SipHash(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c = 1, int d = 3);

// The hash of object keys: SipHash-1-3 under a key drawn at random once per process, so that no
// text can be made whose keys all fall into the same buckets (a plain hash with a known seed lets
// a page post an object whose members each probe past all the others: quadratic again). One hash
// for std::string, std::string_view and C strings alike, so that a look-up by any of them hashes
// the characters without making a std::string first.
struct JsonKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept;
};

template <class Key, class T, class IgnoredLess = void, class IgnoredAllocator = void>
class JsonObjectMap {
    using Pair = std::pair<Key, T>;
    using Map = tsl::ordered_map<Key, T, JsonKeyHash, std::equal_to<>, std::allocator<Pair>, std::vector<Pair>>;
    using MapIterator = typename Map::iterator;
    using MapConstIterator = typename Map::const_iterator;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = Pair;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    // Keys are compared for equality only; nlohmann reads this to allow look-ups by any text type.
    using key_compare = std::less<>;

    template <bool IsConst>
    class Iterator {
        using Base = std::conditional_t<IsConst, MapConstIterator, MapIterator>;
        friend class JsonObjectMap;
        template <bool>
        friend class Iterator;

    public:
        // The pair's value is writable through a mutable iterator; its key never is.
        using Shown = std::conditional_t<IsConst, const Pair, Pair>;
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Pair;
        using difference_type = std::ptrdiff_t;
        using pointer = Shown*;
        using reference = Shown&;

        Iterator() = default;
        template <bool C = IsConst, std::enable_if_t<C, int> = 0>
        Iterator(const Iterator<false>& other) : it_(other.it_) {}

        // tsl keeps the pairs in its own non-const container and hands them out const only to
        // protect the key: writing the value is what its own value() does too.
        reference operator*() const { return const_cast<reference>(*it_); }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            ++it_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++it_;
            return before;
        }
        Iterator& operator--() {
            --it_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator before = *this;
            --it_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }
        friend bool operator!=(const Iterator& a, const Iterator& b) { return a.it_ != b.it_; }

    private:
        explicit Iterator(Base it) : it_(it) {}
        Base it_{};
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    JsonObjectMap() = default;
    template <class InputIt>
    JsonObjectMap(InputIt first, InputIt last) {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init) : map_(init) {}

    iterator begin() noexcept { return iterator(map_.begin()); }
    iterator end() noexcept { return iterator(map_.end()); }
    const_iterator begin() const noexcept { return const_iterator(map_.begin()); }
    const_iterator end() const noexcept { return const_iterator(map_.end()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool empty() const noexcept { return map_.empty(); }
    size_type size() const noexcept { return map_.size(); }
    size_type max_size() const noexcept { return map_.max_size(); }
    void clear() noexcept { map_.clear(); }
    // Room for count members without moving them again (for objects built member by member).
    void reserve(size_type count) { map_.reserve(count); }

    template <class K>
    iterator find(const K& key) {
        return iterator(map_.find(key));
    }
    template <class K>
    const_iterator find(const K& key) const {
        return const_iterator(map_.find(key));
    }
    template <class K>
    size_type count(const K& key) const {
        return map_.count(key);
    }

    // The member under key, made null at the end when missing.
    template <class K>
    T& operator[](K&& key) {
        if constexpr (std::is_same_v<std::decay_t<K>, Key>) {
            return map_.try_emplace(std::forward<K>(key)).first.value();
        } else {
            const auto it = map_.find(key);
            return it != map_.end() ? it.value() : map_.try_emplace(Key(key)).first.value();
        }
    }
    template <class K>
    T& at(const K& key) {
        return map_.at(key);
    }
    template <class K>
    const T& at(const K& key) const {
        return map_.at(key);
    }

    // The member with the pair's key when there is one (untouched), else the pair added at the end.
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        const auto [it, added] = map_.emplace(std::forward<Args>(args)...);
        return {iterator(it), added};
    }
    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value); }
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value)); }
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) emplace(*first);
    }

    iterator erase(const_iterator pos) { return iterator(map_.erase(pos.it_)); }
    iterator erase(const_iterator first, const_iterator last) { return iterator(map_.erase(first.it_, last.it_)); }
    template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
    size_type erase(const K& key) {
        return map_.erase(key);
    }

    void swap(JsonObjectMap& other) noexcept { map_.swap(other.map_); }

    // Equal when the same members come in the same order.
    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) { return a.map_ == b.map_; }
    friend bool operator!=(const JsonObjectMap& a, const JsonObjectMap& b) { return a.map_ != b.map_; }
    // Member by member in their order, as values of arrays compare.
    friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    Map map_;
};

}  // namespace nelto
