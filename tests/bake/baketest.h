// Fakes shared by the bake tests: a progress interface that records every
// call in order, and commands that record their runs.
#pragma once

#include "platform/renderio.h"

#include <string>
#include <vector>

namespace zrtest {

class RecordingIO : public zr::RenderIOInterface {
public:
    bool isAborted() override { return aborted; }
    bool isFinished() override { return finished; }
    void setProgressTitle(const std::string& title) override { calls.push_back("title " + title); }
    void reserved1() override {}
    void startProgress() override { calls.push_back("start"); }
    void endProgress() override { calls.push_back("end"); }
    void setProgress(float) override {}
    void abort() override { aborted = true; }
    void setFinished() override
    {
        finished = true;
        calls.push_back("finished");
    }
    void clearFinished() override { finished = false; }
    void reserved2() override {}

    bool aborted = false;
    bool finished = false;
    std::vector<std::string> calls;
};

} // namespace zrtest
