// A heap sort for the few lists the engine puts in order: in place, with no
// room of its own and little code, which the Windows program's size wants.
#pragma once
#include <cstdint>
#include <utility>

namespace ombrex {

// Puts items[0..count) in the order of less, a strict weak order. Items that
// less finds equal may come out in any order.
template <typename T, typename Less>
void heapSort(T* items, uint32_t count, Less less) {
    auto siftDown = [items, &less](uint32_t root, uint32_t end) {
        for (uint32_t child = 2 * root + 1; child < end; root = child, child = 2 * root + 1) {
            if (child + 1 < end && less(items[child], items[child + 1])) ++child;
            if (!less(items[root], items[child])) return;
            std::swap(items[root], items[child]);
        }
    };
    for (uint32_t i = count / 2; i-- > 0;) siftDown(i, count);
    for (uint32_t end = count; end > 1; siftDown(0, --end)) std::swap(items[0], items[end - 1]);
}

}  // namespace ombrex
