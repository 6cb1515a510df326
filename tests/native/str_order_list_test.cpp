/*
 * Checks TStrOrderList, which keeps nodes sorted by key bytes, reachable by index through Items
 * and linked to their neighbours through Left and Right. Insert refuses a key already present.
 * Search reports a hit, or else the node the key would follow. Delete, Clear and destruction hand
 * each node's data pointer to the dispose callback given at construction. A random run is compared
 * against std::map, whose std::string ordering compares bytes as unsigned char, the same order the
 * list keeps.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "assistant/str_order_list.h"

namespace nelto {
namespace {

// Keys are read in index order, which must be key order.
std::vector<std::string> Keys(const TStrOrderList& list) {
    std::vector<std::string> keys;
    for (int i = 0; i < list.GetCount(); ++i) keys.push_back(list.Items(i)->Key);
    return keys;
}

// The links agree with the array: Left and Right are the neighbours in key order.
void ExpectLinked(const TStrOrderList& list) {
    for (int i = 0; i < list.GetCount(); ++i) {
        EXPECT_EQ(list.Items(i)->Left, i == 0 ? nullptr : list.Items(i - 1)) << i;
        EXPECT_EQ(list.Items(i)->Right, i + 1 == list.GetCount() ? nullptr : list.Items(i + 1)) << i;
    }
}

int Tag(int n) { return n; }

// The expected order "" < "M" < "b" < … < a key starting with a byte above 0x7F means bytes
// compare unsigned. The empty key may be inserted once, and Items gives nullptr outside
// 0..count-1.
TEST(StrOrderList, InsertKeepsByteOrderAndRefusesDuplicates) {
    std::vector<void*> disposed;
    TStrOrderList list([&](void* d) { disposed.push_back(d); });
    static int data[8];
    const struct {
        const char* key;
        bool inserted;
    } steps[] = {{"m", true}, {"b", true}, {"z", true}, {"M", true}, {"b", false}, {"\xE4\xB8\xAD", true},
                 {"", true}, {"", false}, {"ma", true}};
    int n = 0;
    for (const auto& s : steps) EXPECT_EQ(list.Insert(s.key, &data[n++ % 8]), s.inserted) << s.key;
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"", "M", "b", "m", "ma", "z", "\xE4\xB8\xAD"}));
    ExpectLinked(list);
    EXPECT_TRUE(disposed.empty());  // a refused insert disposes nothing
    EXPECT_EQ(list.Items(-1), nullptr);
    EXPECT_EQ(list.Items(7), nullptr);
}

// A miss sets the index and node of the entry the key would follow, or -1 and nullptr in front of
// the first. Node and index start as 1 and 99 so that a call that left them unset would show.
TEST(StrOrderList, SearchMissesNameTheNodeBefore) {
    TStrOrderList list;
    for (const char* k : {"b", "d", "f", "h"}) list.Insert(k, nullptr);
    const struct {
        const char* key;
        bool hit;
        int index;  // of the hit, or of the node the key belongs after (-1 in front)
    } cases[] = {{"a", false, -1}, {"b", true, 0}, {"c", false, 0}, {"d", true, 1}, {"e", false, 1},
                 {"f", true, 2},   {"g", false, 2}, {"h", true, 3}, {"i", false, 3}, {"B", false, -1},
                 {"bb", false, 0}, {"", false, -1}};
    for (const auto& c : cases) {
        TStrOrderListNode* node = reinterpret_cast<TStrOrderListNode*>(1);
        int index = 99;
        EXPECT_EQ(list.Search(c.key, node, &index), c.hit) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
        EXPECT_EQ(node, c.index < 0 ? nullptr : list.Items(c.index)) << c.key;
    }
    TStrOrderList empty;
    TStrOrderListNode* node = nullptr;
    int index = 5;
    // On an empty list every key is a miss in front, so the index becomes -1.
    EXPECT_FALSE(empty.Search("x", node, &index));
    EXPECT_EQ(index, -1);
}

// Each removed node's data reaches dispose exactly once. A Delete of a missing key disposes
// nothing.
TEST(StrOrderList, DeleteAndClearDisposeTheData) {
    std::vector<int> disposed;
    static int data[4] = {Tag(0), Tag(1), Tag(2), Tag(3)};
    {
        TStrOrderList list([&](void* d) { disposed.push_back(*static_cast<int*>(d)); });
        list.Insert("c", &data[2]);
        list.Insert("a", &data[0]);
        list.Insert("b", &data[1]);
        EXPECT_TRUE(list.Delete("b"));
        EXPECT_FALSE(list.Delete("b"));
        EXPECT_FALSE(list.Delete("x"));
        EXPECT_EQ(disposed, std::vector<int>{1});
        EXPECT_EQ(Keys(list), (std::vector<std::string>{"a", "c"}));
        ExpectLinked(list);
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0);
        // One from Delete and two from Clear make 3.
        EXPECT_EQ(disposed.size(), 3u);
        list.Insert("d", &data[3]);
    }  // destruction clears
    // The destructor disposes the node inserted after Clear.
    EXPECT_EQ(disposed.size(), 4u);
    EXPECT_EQ(disposed.back(), 3);
}

TEST(StrOrderList, AgreesWithAMapOverARandomSequence) {
    std::mt19937 random(20240611);
    std::map<std::string, int> model;
    int live = 0;
    TStrOrderList list([&](void*) { --live; });
    static int token;
    for (int step = 0; step < 5000; ++step) {
        // Keys of 1 to 3 bytes drawn from six bytes, two of them above 0x7F, give many duplicates
        // and misses.
        std::string key(1 + random() % 3, 'a');
        for (char& ch : key) ch = static_cast<char>("aAbZ\x80\xFF"[random() % 6]);
        // Two of three steps insert and one deletes, so the list keeps growing while deletes still
        // hit.
        switch (random() % 3) {
        case 0:
        case 1: {
            const bool fresh = model.emplace(key, 0).second;
            EXPECT_EQ(list.Insert(key, &token), fresh) << key;
            if (fresh) ++live;
            break;
        }
        default:
            EXPECT_EQ(list.Delete(key), model.erase(key) == 1) << key;
        }
        TStrOrderListNode* node = nullptr;
        EXPECT_EQ(list.Search(key, node), model.count(key) == 1);
    }
    std::vector<std::string> expected;
    for (const auto& [k, v] : model) expected.push_back(k);
    EXPECT_EQ(Keys(list), expected);
    // live counts inserts minus disposals, so it matching the map size shows every deleted node
    // was disposed once and no more.
    EXPECT_EQ(live, static_cast<int>(model.size()));
    ExpectLinked(list);
}

}  // namespace
}  // namespace nelto
