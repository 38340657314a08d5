// An allocator whose vectors leave the new elements of plain types
// uninitialised when they grow by resize(): for large arrays that are sized
// once and then written slot by slot, often from many threads, where
// value-initialising them first is a serial pass over all of their memory.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {

template <class T>
class DefaultInitAllocator {
public:
    using value_type = T;

    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    // Default-initialisation: nothing is written for a plain type.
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

template <class T, class U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept
{
    return true;
}

template <class T, class U>
bool operator!=(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept
{
    return false;
}

// A vector whose resize() leaves new elements of a plain type unwritten.
template <class T>
using DefaultInitVector = std::vector<T, DefaultInitAllocator<T>>;

} // namespace zr
