// The output of a pass whose per-sample value is wider than one colour: how
// many floats a sample carries, what the channels are called, under which
// name the floats travel with a sample and how they are shown as a colour.
// The tile renderer and the bakes ask a pass's mapper; the passes implement
// it.
#pragma once

#include "platform/color.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class OutputMapper {
public:
    virtual ~OutputMapper() = default;

    virtual uint32_t getSize() const = 0;
    virtual std::string getChannelName(uint32_t index) const = 0;
    virtual std::string getDescription() const = 0;
    // The mapper's own buffer of getSize() floats; null when there are none.
    virtual float* getValues() = 0;
    // The colour shown for `values`, which holds getSize() floats.
    virtual Color toColor(const float* values) const = 0;
};

// Made by a pass with a wide output, owned by it and borrowed by everyone
// else. Only getValues hands out something writable; the rest is read-only,
// so threads share a mapper without a lock.
class WideOutputMapper : public OutputMapper {
public:
    WideOutputMapper(std::string description_, uint32_t size_)
        : description(std::move(description_)), size(size_), values(size_, 0.0f)
    {
    }

    uint32_t getSize() const override { return size; }

    // Just the decimal index: image writers prefix the layer themselves.
    std::string getChannelName(uint32_t index) const override
    {
        std::ostringstream text;
        text << index;
        return text.str();
    }

    std::string getDescription() const override { return description; }

    float* getValues() override { return values.empty() ? nullptr : values.data(); }

    // The first three floats as red, green and blue; alpha is always 1.
    Color toColor(const float* source) const override
    {
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        const int32_t count = std::min(int32_t(size), 3);
        for (int32_t i = 0; i < count; ++i)
            rgb[i] = source[i];
        return Color(rgb[0], rgb[1], rgb[2], 1.0f);
    }

private:
    std::string description;
    uint32_t size;
    std::vector<float> values;
};

// Where a sample's wide output lives: the intersection extra-data entry of
// `extraDataIndex` (-1 when its definition failed), `size` floats.
struct WideOutputSlot {
    int32_t extraDataIndex = -1;
    uint32_t size = 0;
};

} // namespace zr
