/*
 * Supplies the defaults, enum names and help texts of the anti-aliasing settings. The constructor
 * ties each variable to a key, and documentation() returns its texts under the same keys, so the
 * two lists have to be kept in step by hand. The enum builders provide the names for the sampling
 * mode and the filter.
 */
#include "schema/aasettings.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<SamplingType>::build()
{
    // False leaves out the matching in any case that the scene enums ask for, so names need the
    // exact spelling given here.
    ZRCEnumValueTable table("SamplingType", false);
    // Only the two named strategies get an entry; the other stored values the header mentions have
    // no name in this table.
    table.addValue("Adaptive", SamplingType::Adaptive);
    table.addValue("SuperSampling", SamplingType::SuperSampling);
    return table;
}

ZRCEnumValueTable ZRCEnumBuilder<FilterType>::build()
{
    ZRCEnumValueTable table("FilterType", false);
    table.addValue("Box", FilterType::Box);
    table.addValue("Triangle", FilterType::Triangle);
    table.addValue("Cubic", FilterType::Cubic);
    table.addValue("Gauss", FilterType::Gauss);
    table.addValue("CatmullRom", FilterType::CatmullRom);
    table.addValue("Lanczos", FilterType::Lanczos);
    table.addValue("Mitchell", FilterType::Mitchell);
    table.addValue("Vosk", FilterType::Vosk);
    return table;
}

// The sample rates are signed because the default range runs from -2 to 0. By the help texts,
// minValue and maxValue matter only for clamping, which is off by default, so their 0 to 1 range
// has no effect until clamp is set.
AASettingsBase::AASettingsBase()
    : ZRCComplexType("AASettings"),
      samplingMode("samplingMode", SamplingType::Adaptive, this),
      minSampleRate("minSampleRate", -2, this),
      maxSampleRate("maxSampleRate", 0, this),
      contrast("contrast", 0.1f, this),
      edgeTracing("edgeTracing", true, this),
      diagnose("diagnose", false, this),
      hardEdges("hardEdges", false, this),
      clamp("clamp", false, this),
      minValue("minValue", 0.0f, this),
      maxValue("maxValue", 1.0f, this),
      filter("filter", FilterType::Box, this),
      filterSize("filterSize", Vec2<float>(1.0f, 1.0f), this),
      motionBlur("motionBlur", false, this),
      timeSamples("timeSamples", 0u, this),
      dofSamples("dofSamples", 0u, this)
{
}

// Every variable of the constructor has an entry here. The keys are plain strings that the
// compiler can't check, so a renamed variable would silently lose its text.
std::map<std::string, std::string> AASettingsBase::documentation() const
{
    return {
        {"samplingMode", "The sampling strategy to use"},
        {"minSampleRate", "Sets the minimum sample rate per pixel"},
        {"maxSampleRate", "Sets the maximum sample rate per pixel"},
        {"contrast", "Sets the maximum allowed contrast difference between neighboring samples"},
        {"edgeTracing", "Enable adaptive edge tracing. Only valid if samplingMode = SuperSampling"},
        {"diagnose", "Diagnose sampling density pattern"},
        {"hardEdges", "When enabled pixels with background samples will not be anti-aliased. This is useful when texture baking to get correct edge dilation filtering"},
        {"clamp", "Clamp values before comparing them"},
        {"minValue", "Minimum value used when clamping"},
        {"maxValue", "Maximum value used when clamping"},
        {"filter", "The filter type to use"},
        {"filterSize", "Filter kernel size"},
        {"motionBlur", "Not relevant for Quarn"},
        {"timeSamples", "Not relevant for Quarn"},
        {"dofSamples", "Not relevant for Quarn"},
    };
}

} // namespace zr
