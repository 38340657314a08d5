// Helpers shared by the scene model's tests.
#pragma once

#include "platform/log.h"
#include "platform/mtx4.h"
#include "platform/vec.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace scenetest {

// Captures every log line written during its lifetime, debug included.
class LogCapture {
public:
    // The logger is one shared instance, so the levels enabled here apply to all code that logs
    // while the capture lives.
    LogCapture() { zr::Logger::instance().setLevelEnabled(0xffffffffu, true); }
    // Called for its side effect: debug and verbose go off again even in a test that never reads
    // the log.
    ~LogCapture() { text(); }

    const std::string& text()
    {
        const std::string& t = m_capture.text();
        // Nothing remembers the earlier state, so the first call ends debug and verbose logging
        // for the rest of the capture.
        zr::Logger::instance().setLevelEnabled(zr::LOG_DEBUG | zr::LOG_VERBOSE, false);
        return t;
    }
    // How often `line` occurs.
    int count(const std::string& line)
    {
        const std::string& t = text();
        int n = 0;
        // The search resumes one character after the last match, so overlapping matches count:
        // "aa" occurs twice in "aaa".
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    zrtest::StdoutCapture m_capture;
};

inline zr::Mtx4<float> translation(float x, float y, float z)
{
    zr::Mtx4<float> m = zr::Mtx4<float>::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

inline zr::Mtx4<float> scaling(float x, float y, float z)
{
    zr::Mtx4<float> m = zr::Mtx4<float>::identity();
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

// Rotation about z by `degrees`, then a translation.
inline zr::Mtx4<float> rotationZ(double degrees, float tx = 0.0f, float ty = 0.0f, float tz = 0.0f)
{
    const double r = degrees * 3.141592653589793 / 180.0;
    zr::Mtx4<float> m = translation(tx, ty, tz);
    // Elements 0 and 1 are the image of the x axis, 4 and 5 that of the y axis: 90 degrees take
    // (1, 0) to (0, 1).
    m.m[0] = float(std::cos(r));
    m.m[1] = float(std::sin(r));
    m.m[4] = float(-std::sin(r));
    m.m[5] = float(std::cos(r));
    return m;
}

// A tolerance of 0 demands exact equality.
inline void expectVec(const zr::Vec3<float>& v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

} // namespace scenetest
