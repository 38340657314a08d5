/*
 * Turns measured value ranges into a tree of XML records and writes that tree to a file. The build
 * step copies the ranges into records, dropping uncounted alpha channels and widening one total
 * range per instance. The write step fetches the tree from the frame by name and serialises it.
 * The two meet only through the frame, so a frame without the tree makes the write return false.
 */
#include "filters/minmaxdata.h"

#include <memory>

#include "frame/frame.h"
#include "xml/xmlserializer.h"
#include "xml/xmlwriter.h"

namespace zr {

// Members register in this order; the file lists them by key.
CompMinMaxBase::CompMinMaxBase()
    : ZRCComplexType("ComponentMinMax"), maxVal("maxVal", 0.0f, this), minVal("minVal", 1.0f, this) {}

// The defaults, minimum 1 and maximum 0, are reversed, so an instance without ranges shows as
// empty.
MinMaxBase::MinMaxBase()
    : ZRCComplexType("ShapeMinMax"), shape("shape", std::string(), this),
      maxVal("maxVal", 0.0f, this), minVal("minVal", 1.0f, this),
      ComponentMinMaxVec("ComponentMinMaxVec", this, ZRCComplexTypeInstantiator<CompMinMaxBase>()) {}

MinMaxRootBase::MinMaxRootBase()
    : ZRCComplexType("MinMaxRoot"),
      imgMinMaxVec("imgMinMaxVec", this, ZRCComplexTypeInstantiator<CompMinMaxBase>()),
      minMaxVec("minMaxVec", this, ZRCComplexTypeInstantiator<MinMaxBase>()) {}

template class ZRCComplexTypeInstantiator<CompMinMaxBase>;
template class ZRCComplexTypeInstantiator<MinMaxBase>;
template class ZRCComplexTypeInstantiator<MinMaxRootBase>;

namespace {

bool isCounted(size_t channel, bool normalizeAlpha) { return normalizeAlpha || channel % 4 != 3; }

void appendRange(ZRCTypeVector& list, const ValueRange& range) {
    ZRCComplexTypeInstantiator<CompMinMaxBase> component;
    component.maxVal.value = range.second;
    component.minVal.value = range.first;
    list.add(&component);
}

} // namespace

MinMaxRoot* buildMinMaxData(const MinMaxMeasurement& m) {
    std::unique_ptr<MinMaxRoot> root(new MinMaxRoot);
    for (const auto& entry : m.instanceRanges) {
        ZRCComplexTypeInstantiator<MinMaxBase> shape;
        shape.shape.value = entry.first;
        const std::vector<ValueRange>& pairs = entry.second;
        // Seeding from the first pair is needed because the defaults would win over some ranges:
        // values from 2 to 5 would get the minimum 1. Channel 0 is counted in either mode, so the
        // seed never brings in a skipped alpha.
        if (!pairs.empty()) {
            shape.minVal.value = pairs.front().first;
            shape.maxVal.value = pairs.front().second;
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Skipped channels leave no gap in the component list: without alpha, channel 4
            // becomes entry 3.
            if (!isCounted(i, m.normalizeAlpha))
                continue;
            if (m.componentIsShape)
                appendRange(shape.ComponentMinMaxVec, pairs[i]);
            if (pairs[i].first < shape.minVal.value)
                shape.minVal.value = pairs[i].first;
            if (pairs[i].second > shape.maxVal.value)
                shape.maxVal.value = pairs[i].second;
        }
        root->minMaxVec.add(&shape);
    }
    if (!m.componentIsShape)
        for (size_t i = 0; i < m.imageRanges.size(); ++i)
            if (isCounted(i, m.normalizeAlpha))
                appendRange(root->imgMinMaxVec, m.imageRanges[i]);
    return root.release();
}

bool writeMinMaxData(const Frame& frame, const std::string& path) {
    // The cast is not checked at run time, so whatever is stored under this name must be a
    // MinMaxRoot.
    const auto* root = static_cast<const MinMaxRoot*>(frame.getData("MinMaxData"));
    if (!root)
        return false;
    XMLWriter writer(path, "ISO-8859-1");
    XMLSerializer serializer(&writer, FloatTextStyle::SixDigits);
    serializer.serialize(*root);
    return writer.finish();
}

} // namespace zr
