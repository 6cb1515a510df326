// The sorted string list under any sequence of operations, against std::map: the same keys in
// the same order, the same answers, neighbour links that match the order, and every datum
// disposed exactly once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "assistant/str_order_list.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckSame(const nelto::TStrOrderList& list, const std::map<std::string, int>& model) {
    FUZZ_CHECK(list.GetCount() == static_cast<int>(model.size()));
    int i = 0;
    for (const auto& [key, value] : model) {
        const nelto::TStrOrderListNode* node = list.Items(i);
        FUZZ_CHECK(node && node->Key == key && *static_cast<const int*>(node->Data) == value);
        FUZZ_CHECK(node->Left == (i == 0 ? nullptr : list.Items(i - 1)));
        FUZZ_CHECK(node->Right == list.Items(i + 1));
        ++i;
    }
    FUZZ_CHECK(list.Items(i) == nullptr && list.Items(-1) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: operations of one byte (kind in the low 2 bits, key length in the next 2) followed
    // by the key's bytes: insert, delete, search, and now and then clear.
    int live = 0;
    int serial = 0;
    std::map<std::string, int> model;
    {
        nelto::TStrOrderList list([&](void* d) {
            --live;
            delete static_cast<int*>(d);
        });
        std::size_t at = 0;
        while (at < size) {
            const std::uint8_t op = data[at++];
            const std::size_t length = std::min<std::size_t>((op >> 2) & 3, size - at);
            const std::string key(reinterpret_cast<const char*>(data + at), length);
            at += length;
            switch (op & 3) {
            case 0: {
                int* datum = new int(++serial);
                const bool fresh = model.emplace(key, *datum).second;
                FUZZ_CHECK(list.Insert(key, datum) == fresh);
                if (fresh) {
                    ++live;
                } else {
                    delete datum;
                }
                break;
            }
            case 1:
                FUZZ_CHECK(list.Delete(key) == (model.erase(key) == 1));
                break;
            case 2: {
                nelto::TStrOrderListNode* node = nullptr;
                int index = -2;
                const bool hit = list.Search(key, node, &index);
                auto found = model.lower_bound(key);
                FUZZ_CHECK(hit == (found != model.end() && found->first == key));
                // A hit names the key's position; a miss the position of the key before it.
                const int expected = static_cast<int>(std::distance(model.begin(), found)) - (hit ? 0 : 1);
                FUZZ_CHECK(index == expected && node == list.Items(index));
                break;
            }
            default:
                if (op & 0x80) {
                    list.Clear();
                    model.clear();
                    FUZZ_CHECK(live == 0);
                }
            }
            FUZZ_CHECK(live == static_cast<int>(model.size()));
        }
        CheckSame(list, model);
    }
    FUZZ_CHECK(live == 0);
    return 0;
}
