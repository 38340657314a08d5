// Pushes a frame on the thread's intersection extra-data stack and pops it
// on every way out of the scope; does nothing without a manager.
#pragma once

#include "scene/extradata.h"

namespace zr {

class ExtraDataFrameGuard {
public:
    explicit ExtraDataFrameGuard(IntersectionExtraDataManager* manager_) : manager(manager_)
    {
        if (manager) {
            manager->push();
        }
    }
    ~ExtraDataFrameGuard()
    {
        if (manager) {
            manager->pop();
        }
    }
    ExtraDataFrameGuard(const ExtraDataFrameGuard&) = delete;
    ExtraDataFrameGuard& operator=(const ExtraDataFrameGuard&) = delete;

private:
    IntersectionExtraDataManager* manager;
};

} // namespace zr
