// Takes the output colour correction from the frame settings' "outputCorrection"
// record. Header-only: the image library itself needs no settings, only the
// callers that hold the record.
#pragma once

#include "imageio/colorcorrectioninterface.h"
#include "imageio/ldrwriter.h"
#include "schema/colorcorrectionsettings.h"

namespace zr {

inline ColorCorrectionSettings toColorCorrectionSettings(const ColorCorrectionSettingsBase& record) {
    ColorCorrectionSettings settings;
    settings.colorCorrection = int32_t(record.colorCorrection.getValue());
    settings.gamma = record.gamma.value;
    return settings;
}

inline ColorCorrectionInterface* makeColorCorrection(const ColorCorrectionSettingsBase& record) {
    return makeColorCorrection(toColorCorrectionSettings(record));
}

// The 8-bit writers with the record itself.
inline bool writeTGA(const std::string& path, LayerT<Color>& colorLayer, bool alpha,
                     const ColorCorrectionSettingsBase& correction, bool dither) {
    return writeTGA(path, colorLayer, alpha, toColorCorrectionSettings(correction), dither);
}
inline bool writeJPEG(const std::string& path, LayerT<Color>& colorLayer, bool alpha,
                      const ColorCorrectionSettingsBase& correction, bool dither) {
    return writeJPEG(path, colorLayer, alpha, toColorCorrectionSettings(correction), dither);
}

} // namespace zr
