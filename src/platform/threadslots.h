// Per-thread accumulators for what is counted per ray or per sample on the
// render threads: each thread writes only its own slot, a whole cache line
// or more, so that no write of one thread evicts a line another thread
// writes; the owner sums the slots once the threads are done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zr {

// The number of the calling thread among the threads alive now: the
// smallest one free when the thread first asked, given back when it ends.
// So the numbers stay below the most threads ever alive at once.
uint32_t liveThreadNumber();

template <class T>
class ThreadSlots {
public:
    static constexpr uint32_t CHUNK = 64;
    static constexpr uint32_t CHUNKS = 1024;

    ThreadSlots() = default;
    ~ThreadSlots()
    {
        for (auto& chunk : chunks) {
            delete[] chunk.load(std::memory_order_relaxed);
        }
    }
    ThreadSlots(const ThreadSlots&) = delete;
    ThreadSlots& operator=(const ThreadSlots&) = delete;

    // The calling thread's slot; made (as T()) on the thread's first use.
    // Only that thread writes it. More than CHUNK * CHUNKS threads alive at
    // once share the last slots' chunk, which no process of this kind
    // reaches.
    T& local()
    {
        uint32_t number = liveThreadNumber();
        uint32_t c = number / CHUNK;
        if (c >= CHUNKS) {
            c = CHUNKS - 1;
        }
        Slot* chunk = chunks[c].load(std::memory_order_acquire);
        if (!chunk) {
            chunk = grow(c);
        }
        return chunk[number % CHUNK].value;
    }

    // Calls fn(slot) for every slot made, once no thread writes any more
    // (after the writers were joined).
    template <class Fn>
    void forEach(Fn fn) const
    {
        for (const auto& chunk : chunks) {
            if (const Slot* slots = chunk.load(std::memory_order_acquire)) {
                for (uint32_t i = 0; i < CHUNK; ++i) {
                    fn(slots[i].value);
                }
            }
        }
    }

    // Sets every slot back to T(); only while no thread writes.
    void reset()
    {
        for (auto& chunk : chunks) {
            if (Slot* slots = chunk.load(std::memory_order_acquire)) {
                for (uint32_t i = 0; i < CHUNK; ++i) {
                    slots[i].value = T();
                }
            }
        }
    }

private:
    struct alignas(64) Slot {
        T value{};
    };

    Slot* grow(uint32_t c)
    {
        std::unique_ptr<Slot[]> made(new Slot[CHUNK]);
        Slot* expected = nullptr;
        if (chunks[c].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
            return made.release();
        }
        return expected; // another thread made it first
    }

    std::atomic<Slot*> chunks[CHUNKS] = {};
};

} // namespace zr
