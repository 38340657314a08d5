// An allocator whose vectors leave the elements they add by resize unset
// (default-initialised): for big arrays of plain values that are written
// whole right after they are sized, where the zeroing resize does would be
// a needless pass over fresh memory on one thread.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {

template <class T>
class UninitializedAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A vector whose resize() leaves new elements of a plain type unwritten.
template <class T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

} // namespace zr
