// Helpers of the sampler tests: settings with chosen rates and log capture.
#pragma once

#include "config/instantiator.h"
#include "platform/log.h"
#include "schema/aasettings.h"
#include "testsupport.h"

#include <functional>
#include <string>

namespace zrtest {

// A settings record that can be made on its own.
using AASettings = zr::ZRCComplexTypeInstantiator<zr::AASettingsBase>;

// Runs `body` with the given log levels switched on and returns what was
// written to standard output meanwhile; the levels are switched off again.
inline std::string captureLog(uint32_t levels, const std::function<void()>& body)
{
    zr::Logger::instance().setLevelEnabled(levels, true);
    StdoutCapture capture;
    body();
    std::string text = capture.text();
    zr::Logger::instance().setLevelEnabled(levels & (zr::LOG_DEBUG | zr::LOG_VERBOSE), false);
    return text;
}

// Counts the occurrences of `needle` in `text`.
inline size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

inline void setRates(zr::AASettingsBase& settings, int minRate, int maxRate)
{
    settings.minSampleRate.value = minRate;
    settings.maxSampleRate.value = maxRate;
}

} // namespace zrtest
