// The console progress reporter: one "[PROGRESS]" line per step of the work
// done, and the abort and finished marks shared by the working thread and
// the main thread.
#pragma once

#include "platform/renderio.h"

#include <atomic>
#include <memory>

namespace zr {

class ZRMutex;
class ZRSignal;

class RioImpl : public RenderIOInterface {
public:
    // `step`: the fraction of the work between two lines; 0.1 everywhere.
    explicit RioImpl(float step);
    ~RioImpl() override;
    RioImpl(const RioImpl&) = delete;
    RioImpl& operator=(const RioImpl&) = delete;

    bool isAborted() override;
    bool isFinished() override;
    void setProgressTitle(const std::string& title) override;
    void reserved1() override {}
    void startProgress() override {}
    // "Aborted!" after an abort, else every line still missing up to 100%.
    void endProgress() override;
    // A fraction below the last line printed restarts the count; then one
    // line per whole step passed, "Progress 10.0%" and so on.
    void setProgress(float fraction) override;
    void abort() override;
    void setFinished() override;
    void clearFinished() override;
    void reserved2() override {}
    void waitForFinish(float seconds) override;

private:
    // Read without the mutex by the polling threads, hence atomic.
    std::atomic<bool> aborted{false};
    std::atomic<bool> finished{false};
    float last = 0.0f;
    float step;
    std::unique_ptr<ZRMutex> mutex;
    // Given on setFinished() and abort(), under `mutex`.
    std::unique_ptr<ZRSignal> ended;
};

} // namespace zr
