// The frame, output, log and region settings of a run.
#pragma once

#include "config/complextype.h"

namespace zr {

// XML type "FrameSettings", a group of the configuration root.
class FrameSettingsBase : public ZRCComplexType {
public:
    FrameSettingsBase();
};

} // namespace zr
