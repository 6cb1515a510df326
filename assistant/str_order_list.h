#pragma once
// A small sorted string list: nodes kept in ascending byte-wise key order in an array (binary
// search) and linked to their neighbours (Left, Right), each carrying an untyped data pointer that
// the list's dispose callback releases when the node is deleted or the list cleared. Portable: no
// windows.h.
//
// Threading: every operation holds the list's own lock. Node pointers handed out stay valid until
// their node is deleted or the list cleared. The dispose callback runs under the lock and must not
// call back into the list.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nelto {

struct TStrOrderListNode {
    TStrOrderListNode* Left = nullptr;   // previous node in key order
    TStrOrderListNode* Right = nullptr;  // next node in key order
    std::string Key;
    void* Data = nullptr;
};

class TStrOrderList {
public:
    using DisposeData = std::function<void(void* data)>;

    explicit TStrOrderList(DisposeData dispose = {}) : FDisposeData(std::move(dispose)) {}
    ~TStrOrderList();
    TStrOrderList(const TStrOrderList&) = delete;
    TStrOrderList& operator=(const TStrOrderList&) = delete;

    // False, changing nothing, when the key is already there.
    bool Insert(const std::string& Key, void* Data);
    // A hit: true, Node the key's node and index its position. A miss: false, Node the node after
    // which the key belongs (nullptr in front) and index its position (-1 in front).
    bool Search(const std::string& Key, TStrOrderListNode*& Node, int* index = nullptr) const;
    // Disposes the key's data and removes its node; false when the key is not there.
    bool Delete(const std::string& Key);
    // Disposes the data of every node and removes them all.
    void Clear();
    int GetCount() const;
    // The node at a position; nullptr outside 0 .. count - 1.
    TStrOrderListNode* Items(int Index) const;

    int FTag = 0;

private:
    bool SearchLocked(const std::string& key, TStrOrderListNode*& node, int& index) const;
    void ClearLocked();

    mutable std::mutex FLock;
    std::vector<TStrOrderListNode*> FList;
    DisposeData FDisposeData;
};

}  // namespace nelto
