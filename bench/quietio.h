// The progress interface of the benchmarks: never aborted, shows nothing.
#pragma once

#include "platform/renderio.h"

#include <string>

namespace benchio {

class QuietIO : public zr::RenderIOInterface {
public:
    bool isAborted() override { return false; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}
};

} // namespace benchio
