// Whole-image texel buffers: one mip level held as one array in memory,
// filled from its image reader on the first read and answered from the array
// afterwards, in one of twenty stored layouts.
#pragma once

#include <cstdint>

#include "imageio/imagereader.h"
#include "platform/mutex.h"
#include "texture/texelbuffer.h"

namespace zr {

class SimpleTexelBufferBase : public TexelBuffer {
public:
    // Releases the next level, deletes the reader and the load guard.
    ~SimpleTexelBufferBase() override;

    Vec2<int> getResolution() const override { return Vec2<int>(int(width), int(height)); }
    void addRef() override { ++refCount; }
    void release() override;
    TexelBuffer* getNextLevel() const override { return nextLevel; }
    uint32_t getAge() const override;
    void addAge(uint32_t ticks) override;
    void lock() override {}
    void unlock() override {}

    // Links the next coarser level and takes a reference on it; called once,
    // before anyone reads this level.
    void setNextLevel(TexelBuffer* next);

protected:
    // Takes over the reader; nothing is read yet.
    explicit SimpleTexelBufferBase(ImageReader* reader);

    ImageReader* reader;
    uint32_t refCount = 0;
    LazyInitGuard* loadGuard;
    uint32_t width;
    uint32_t height;
    TexelBuffer* nextLevel = nullptr;
    uint32_t age = 0;
};

// A new level of the layout chosen by chooseTexelLayout, owning the reader,
// with no reference counted. An unsupported bit count logs "Could not create
// appropriate texelbuffer for %d, %d. Defaulting to 8, 4" and gives 8-bit
// RGBA.
SimpleTexelBufferBase* createSimpleTexelBuffer(int bitsPerComponent, bool grey, bool alpha,
                                               ImageReader* reader);

// The first level over the reader and every coarser level down to 1 x 1,
// each made by createSimpleTexelBuffer with the same bits and flags over a
// MipMapReader of the level before; nothing is read yet.
SimpleTexelBufferBase* createMipChain(int bitsPerComponent, bool grey, bool alpha,
                                      ImageReader* reader);

} // namespace zr
