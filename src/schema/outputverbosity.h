// Which levels of log message are printed, and whether the log also goes to a file.
#pragma once

#include "config/complextype.h"
#include "config/type.h"

#include <map>
#include <string>

namespace zr {

// The "outputVerbosity" record nested in the frame settings.
class OutputVerbosityBase : public ZRCComplexType {
public:
    OutputVerbosityBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> errorPrint;
    ZRCType<bool> warningPrint;
    ZRCType<bool> benchmarkPrint;
    ZRCType<bool> progressPrint;
    ZRCType<bool> infoPrint;
    ZRCType<bool> verbosePrint;
    ZRCType<bool> debugPrint;
    ZRCType<bool> debugFile;
};

} // namespace zr
