/*
 * Keeps string keys in ascending byte order in two forms at once: a vector of node pointers for
 * binary search by position, and Left/Right links between neighbouring nodes. SearchLocked is the
 * shared lookup, and Insert uses its miss result (the predecessor node and its index) both to
 * splice the links and to choose the vector slot, so the two orders stay in step. Each public
 * method takes FLock once and then calls the *Locked helpers, which expect the lock to be held
 * already. The list owns its nodes and releases their data through the dispose callback.
 */
#include "assistant/str_order_list.h"

#include <cstddef>

namespace nelto {

namespace {

// Byte-wise, case-sensitive: std::string compares its characters as unsigned bytes.
int Compare(const std::string& a, const std::string& b) { return a.compare(b); }

}  // namespace

TStrOrderList::~TStrOrderList() {
    std::lock_guard<std::mutex> guard(FLock);
    ClearLocked();
}

// Narrows [left, right] by testing both ends on each round, so a key beyond either end is settled
// without going further. Example with keys b, d, f and key e: neither end matches and e lies
// between them, so middle 1 holds d; since e > d, left becomes 1. On the next round left >= right
// - 1, which gives node d, index 1, false. Key a instead gives the first node's Left (nullptr) and
// index -1.
bool TStrOrderList::SearchLocked(const std::string& key, TStrOrderListNode*& node, int& index) const {
    int left = 0;
    int right = static_cast<int>(FList.size()) - 1;
    for (;;) {
        if (left > right) {  // empty range: in front
            node = nullptr;
            index = -1;
            return false;
        }
        const int toLeft = Compare(key, FList[static_cast<std::size_t>(left)]->Key);
        if (toLeft == 0) {
            node = FList[static_cast<std::size_t>(left)];
            index = left;
            return true;
        }
        const int toRight = Compare(key, FList[static_cast<std::size_t>(right)]->Key);
        if (toRight == 0) {
            node = FList[static_cast<std::size_t>(right)];
            index = right;
            return true;
        }
        if (toLeft < 0) {  // after the left node's predecessor
            node = FList[static_cast<std::size_t>(left)]->Left;
            index = left - 1;
            return false;
        }
        if (toRight > 0) {  // after the right node
            node = FList[static_cast<std::size_t>(right)];
            index = right;
            return false;
        }
        if (left >= right - 1) {  // between two neighbours
            node = FList[static_cast<std::size_t>(left)];
            index = left;
            return false;
        }
        const int middle = left + (right - left) / 2;
        const int toMiddle = Compare(key, FList[static_cast<std::size_t>(middle)]->Key);
        if (toMiddle == 0) {
            node = FList[static_cast<std::size_t>(middle)];
            index = middle;
            return true;
        }
        if (toMiddle < 0) {
            right = middle - 1;
        } else {
            // middle is kept rather than skipped: it is below the key, so as the new left end it
            // can still be returned as the predecessor if the key falls just after it.
            left = middle;
        }
    }
}

bool TStrOrderList::Search(const std::string& Key, TStrOrderListNode*& Node, int* index) const {
    std::lock_guard<std::mutex> guard(FLock);
    int at = -1;
    const bool hit = SearchLocked(Key, Node, at);
    if (index) *index = at;
    return hit;
}

bool TStrOrderList::Insert(const std::string& Key, void* Data) {
    std::lock_guard<std::mutex> guard(FLock);
    TStrOrderListNode* before = nullptr;
    int at = -1;
    if (SearchLocked(Key, before, at)) return false;
    FList.reserve(FList.size() + 1);  // the only step that can fail comes before any change
    auto* node = new TStrOrderListNode;
    node->Key = Key;
    node->Data = Data;
    if (before) {
        node->Left = before;
        node->Right = before->Right;
        if (before->Right) before->Right->Left = node;
        before->Right = node;
    } else if (!FList.empty()) {
        node->Right = FList.front();
        FList.front()->Left = node;
    }
    // A miss index names the predecessor, so the new node goes one slot later; -1 puts it at
    // position 0.
    FList.insert(FList.begin() + (at + 1), node);
    return true;
}

bool TStrOrderList::Delete(const std::string& Key) {
    std::lock_guard<std::mutex> guard(FLock);
    TStrOrderListNode* node = nullptr;
    int at = -1;
    if (!SearchLocked(Key, node, at)) return false;
    if (FDisposeData) FDisposeData(node->Data);
    if (node->Left) node->Left->Right = node->Right;
    if (node->Right) node->Right->Left = node->Left;
    FList.erase(FList.begin() + at);
    delete node;
    return true;
}

void TStrOrderList::ClearLocked() {
    for (TStrOrderListNode* node : FList) {
        if (FDisposeData) FDisposeData(node->Data);
        delete node;
    }
    FList.clear();
}

void TStrOrderList::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    ClearLocked();
}

int TStrOrderList::GetCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FList.size());
}

TStrOrderListNode* TStrOrderList::Items(int Index) const {
    std::lock_guard<std::mutex> guard(FLock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size()) return nullptr;
    return FList[static_cast<std::size_t>(Index)];
}

}  // namespace nelto
