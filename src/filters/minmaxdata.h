// The value ranges that shape normalisation measures, per instance and over
// the image, as a small record tree that the frame carries as "MinMaxData"
// and the bake driver writes beside the images. Nothing reads it back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "config/typevector.h"

namespace zr {

class Frame;

// XML type "ComponentMinMax": the range of one channel. The defaults form
// an empty range.
class CompMinMaxBase : public ZRCComplexType {
public:
    CompMinMaxBase();

    ZRCType<float> maxVal;
    ZRCType<float> minVal;
};

// XML type "ShapeMinMax": one instance's range over its counted channels,
// and per channel in Shape mode.
class MinMaxBase : public ZRCComplexType {
public:
    MinMaxBase();

    ZRCType<std::string> shape;
    ZRCType<float> maxVal;
    ZRCType<float> minVal;
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<CompMinMaxBase>> ComponentMinMaxVec;
};

// XML type "MinMaxRoot": the image's per-channel ranges (Image mode) and one
// record per measured instance.
class MinMaxRootBase : public ZRCComplexType {
public:
    MinMaxRootBase();

    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<CompMinMaxBase>> imgMinMaxVec;
    ZRCTypedComplexVector<ZRCComplexTypeInstantiator<MinMaxBase>> minMaxVec;
};

using MinMaxRoot = ZRCComplexTypeInstantiator<MinMaxRootBase>;

// A (minimum, maximum) pair.
using ValueRange = std::pair<float, float>;

// What the normalisation hands over: the image ranges, each measured
// instance's name with its ranges (in the filter's instance order), and its
// switches. A channel i is counted unless alpha is not normalised and
// i mod 4 = 3.
struct MinMaxMeasurement {
    std::vector<ValueRange> imageRanges;
    std::vector<std::pair<std::string, std::vector<ValueRange>>> instanceRanges;
    bool componentIsShape = true;
    bool normalizeAlpha = false;
};

// A new record tree, owned by the caller.
MinMaxRoot* buildMinMaxData(const MinMaxMeasurement& measurement);

// Writes the frame's "MinMaxData" to the path (encoding "ISO-8859-1", six
// significant digits); false when the frame carries none or the file could
// not be written completely (logged by the writer).
bool writeMinMaxData(const Frame& frame, const std::string& path);

} // namespace zr
