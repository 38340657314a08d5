/*
 * Checks the command that runs an output shader on a named layer of a frame. RecordingShader notes
 * what evaluate receives, so the tests can compare it with what the command was built with and
 * executed on. One test covers a colour target, the other the cases in which execute returns false
 * without calling the shader.
 */
#include "filters/outputshadercommand.h"

#include <gtest/gtest.h>

#include "filterfixtures.h"
#include "scene/camera.h"
#include "testsupport.h"

namespace zr {
namespace {

// Records each evaluation and reports failure, which the command ignores.
class RecordingShader : public OutputShader {
public:
    // Keeps the address of the frame, to check that the shader gets the very frame given to
    // execute, and copies the region and the name. Of the observers only the number is noted.
    bool evaluate(Frame& frame, const Region& region, const std::string& layerName,
                  std::vector<LayerObserver*>& observers, RenderIOInterface&) override {
        ++calls;
        seenFrame = &frame;
        seenRegion = region;
        seenLayer = layerName;
        seenObservers = observers.size();
        return false;
    }
    int calls = 0;
    Frame* seenFrame = nullptr;
    Region seenRegion;
    std::string seenLayer;
    size_t seenObservers = 0;
};

TEST(OutputShaderCommandTest, RunsTheShaderOnAColourTarget) {
    RecordingShader shader;
    std::string layerName = "later";
    // Lies far outside the 2 x 2 frame used below, so finding it unchanged in the shader shows
    // that the command neither clips nor checks it.
    Region region(512, 0, 1024, 512, true);
    // The command refers to the caller's string and does not copy it, so `layerName` has to live
    // as long as the command.
    OutputShaderCommand command(&shader, layerName, region);
    EXPECT_EQ(command.getName(), "Output Shader");
    EXPECT_EQ(command.getLogLevel(), 32u);
    EXPECT_FALSE(command.runsAfterError());

    // The name is read when the command runs, as set by then.
    layerName = "beauty";
    Frame frame(Resolution(2, 2));
    zrtest::addColorLayer(frame, "beauty", std::vector<Color>(4, Color(0, 0, 0, 0)));
    NullObserver observer;
    std::vector<LayerObserver*> observers{&observer};
    zrtest::RecordingIO io;
    // True although the shader returned false: the result tells that the shader was run, not that
    // it succeeded.
    EXPECT_TRUE(command.execute(frame, observers, io));
    EXPECT_EQ(shader.calls, 1);
    EXPECT_EQ(shader.seenFrame, &frame);
    EXPECT_EQ(shader.seenRegion, region);
    EXPECT_EQ(shader.seenLayer, "beauty");
    EXPECT_EQ(shader.seenObservers, 1u);
}

// A custom-float layer of the right name is treated like an absent one and gets the same message.
// Without a shader the command fails silently.
TEST(OutputShaderCommandTest, RefusesTargetsThatAreNoColourLayer) {
    struct Case {
        const char* name;
        bool customFloat;
        bool withShader;
        const char* line;
    };
    const Case cases[] = {
        {"custom-float target", true, true,
         "[ERROR]    OutputShaderCommand failed: target layer tpRnm not defined\n"},
        {"missing target", false, true,
         "[ERROR]    OutputShaderCommand failed: target layer tpRnm not defined\n"},
        {"no shader", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(Resolution(1, 1));
        // The case without a shader gets a proper colour layer whatever customFloat says, so the
        // null shader is the only reason left for its failure. The missing target adds no layer.
        if (c.customFloat && c.withShader)
            zrtest::addCustomFloatLayer(frame, "tpRnm", 4, {0, 0, 0, 0});
        else if (!c.withShader)
            zrtest::addColorLayer(frame, "tpRnm", {Color(0, 0, 0, 0)});
        RecordingShader shader;
        const std::string layerName = "tpRnm";
        const Region region(1, 1);
        OutputShaderCommand command(c.withShader ? &shader : nullptr, layerName, region);
        std::vector<LayerObserver*> observers;
        zrtest::RecordingIO io;
        zrtest::StdoutCapture out;
        EXPECT_FALSE(command.execute(frame, observers, io));
        // Compares the whole output, so an extra message fails too, as does a message in the case
        // without a shader.
        EXPECT_EQ(out.text(), c.line);
        EXPECT_EQ(shader.calls, 0);
    }
}

} // namespace
} // namespace zr
