// The environment shaders registered at a shading context: a small sorted
// set of unique pointers with inline room, so that contexts and their
// copies allocate nothing until many environment lights register.
#pragma once

#include <cstdint>
#include <memory>

namespace zr {

class EnvironmentShaderInterface;

class EnvironmentShaderSet {
public:
    using Item = const EnvironmentShaderInterface*;
    static constexpr uint32_t INLINE_CAPACITY = 4;

    constexpr EnvironmentShaderSet() = default;
    // The members already have their default values here, so the assignment starts from an empty
    // inline set.
    EnvironmentShaderSet(const EnvironmentShaderSet& other) { *this = other; }
    EnvironmentShaderSet& operator=(const EnvironmentShaderSet& other)
    {
        if (this == &other) {
            return *this;
        }
        // Dropping the heap first puts the set back on its inline items and leaves reserve()
        // nothing to copy. It would also empty the source of a self-assignment, hence the test
        // above.
        clear();
        reserve(other.count);
        for (uint32_t i = 0; i < other.count; ++i) {
            data()[i] = other.data()[i];
        }
        count = other.count;
        return *this;
    }
    ~EnvironmentShaderSet() = default;

    // Keeps the set ordered by pointer value; false when already present.
    bool insert(Item shader)
    {
        Item* items = data();
        uint32_t at = 0;
        while (at < count && items[at] < shader) {
            ++at;
        }
        if (at < count && items[at] == shader) {
            return false;
        }
        reserve(count + 1);
        // reserve() may have moved the items to the heap, which makes the earlier pointer stale;
        // the index stays valid.
        items = data();
        // Shifts from the back so that no item is overwritten before it has moved.
        for (uint32_t i = count; i > at; --i) {
            items[i] = items[i - 1];
        }
        items[at] = shader;
        ++count;
        return true;
    }
    void clear()
    {
        heap.reset();
        capacity = INLINE_CAPACITY;
        count = 0;
    }

    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    const Item* begin() const { return data(); }
    const Item* end() const { return data() + count; }

private:
    // The heap pointer alone decides where the items live, so an insert that grows the set
    // invalidates iterators.
    Item* data() { return heap ? heap.get() : inlineItems; }
    const Item* data() const { return heap ? heap.get() : inlineItems; }
    void reserve(uint32_t n)
    {
        if (n <= capacity) {
            return;
        }
        // Capacity doubles: a fifth item takes it from 4 to 8, and copying 20 items into a cleared
        // set gives 32.
        uint32_t grown = capacity * 2;
        while (grown < n) {
            grown *= 2;
        }
        std::unique_ptr<Item[]> bigger(new Item[grown]);
        for (uint32_t i = 0; i < count; ++i) {
            // data() still reads the old storage here, because heap is replaced only after the
            // copy.
            bigger[i] = data()[i];
        }
        heap = std::move(bigger);
        capacity = grown;
    }

    Item inlineItems[INLINE_CAPACITY] = {};
    std::unique_ptr<Item[]> heap;
    uint32_t capacity = INLINE_CAPACITY;
    uint32_t count = 0;
};

} // namespace zr
