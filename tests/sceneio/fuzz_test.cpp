/*
 * Checks that damaged scene and mesh files are refused with a message instead of crashing the
 * readers or asking for too much memory. A seeded generator changes one example file at a time,
 * the other three stay intact, and the set is loaded again. One suite sends 2000 changes per file
 * through input reading and mesh building alone, the other 100 per file through a whole load. Both
 * first require the unchanged files to load, since otherwise a failing mutant would prove nothing.
 */
#include "allocationcap.h"
#include "loadfixture.h"
#include "sceneio/sceneinputs.h"
#include "sceneio/tempshape.h"
#include "testconverter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace zr;

const std::string examples = SCENEIO_EXAMPLES_DIR;
// Test parameters are indices into this list, which is also the load order, with the scene ahead
// of its meshes.
const char* const exampleFiles[] = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"};

// A small fixed-seed generator, the same on every platform.
class Mutator {
public:
    // An xorshift state of 0 would stay 0 for good, so the 1 added keeps seed 0 usable.
    explicit Mutator(uint64_t seed) : state(seed * 2654435761u + 1) {}

    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 11);
    }
    // below(0) gives 0 without a division by zero, and without advancing the generator.
    size_t below(size_t n) { return n ? next() % n : 0; }

    std::string mutate(std::string bytes)
    {
        switch (below(6)) {
        // Two flips may hit the same bit and cancel out, so a mutant can equal its original.
        case 0: // bit flips
            for (size_t i = 0, n = 1 + below(4); i < n && !bytes.empty(); ++i)
                bytes[below(bytes.size())] ^= char(1u << below(8));
            break;
        case 1: { // set bytes, often to a border value
            static const unsigned char values[] = {0x00, 0xFF, 0x7F, 0x80, '<', '>', '/', '.'};
            for (size_t i = 0, n = 1 + below(4); i < n && !bytes.empty(); ++i)
                bytes[below(bytes.size())] = char(below(2) ? values[below(8)] : next() & 0xFF);
            break;
        }
        case 2: { // a 32-bit field set to a border value
            static const uint32_t words[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00010000u, 0u, 1u};
            if (bytes.size() >= 4) {
                // Offsets are multiples of 4 with all four bytes inside: 10 bytes give 10 / 4 = 2,
                // so at is 0 or 4 and the last byte written is at most 7.
                const size_t at = below(bytes.size() / 4) * 4;
                const uint32_t w = words[below(6)];
                for (int k = 0; k < 4; ++k)
                    bytes[at + k] = char((w >> (8 * k)) & 0xFF);
            }
            break;
        }
        case 3: // truncation
            bytes.resize(below(bytes.size() + 1));
            break;
        case 4: { // a span duplicated elsewhere
            // from may equal the size; the length is then 0 and nothing is copied, which substr
            // allows.
            const size_t from = below(bytes.size() + 1);
            const size_t length = below(std::min<size_t>(bytes.size() - from, 256) + 1);
            const std::string span = bytes.substr(from, length);
            bytes.insert(below(bytes.size() + 1), span);
            break;
        }
        default: { // a span deleted
            const size_t from = below(bytes.size() + 1);
            bytes.erase(from, below(std::min<size_t>(bytes.size() - from, 256) + 1));
            break;
        }
        }
        return bytes;
    }

private:
    uint64_t state;
};

// Everything a load does with its files: the inputs, then one work item per
// pre-opened mesh. True when both succeed.
bool loadFiles(const std::vector<std::string>& files)
{
    SceneInputs inputs;
    std::string errorText;
    if (!readSceneInputs(files, inputs, errorText)) {
        // Every refusal says why.
        EXPECT_FALSE(errorText.empty());
        return false;
    }
    sceneiotest::TestConverter converter;
    for (const char* material : {"white", "red", "green"})
        converter.define(material);
    TempShapeCollector collector(&converter);
    bool ok = true;
    // A failed mesh does not end the loop, so the message check below runs for each one.
    for (const std::string& path : inputs.meshFiles) {
        CreateTempShapeWork item(path, collector);
        const bool built = item.execute();
        // rfind from position 0 can match only at the start: 0 when the text opens with the
        // prefix, npos otherwise. A failed item must therefore name its file, and a built one must
        // not.
        EXPECT_EQ(item.getErrorText().rfind("Cannot load " + path + ": ", 0), built ? std::string::npos : 0u)
            << item.getErrorText();
        ok = built && ok;
    }
    return ok;
}

// One test per example file, so they run side by side.
class SceneInputFuzz : public testing::TestWithParam<int> {};

TEST_P(SceneInputFuzz, MutatedExampleFileLoadsOrFailsCleanly)
{
    zrtest::TempDir dir;
    std::vector<std::string> originals, files;
    for (const char* name : exampleFiles) {
        originals.push_back(zrtest::readFile(examples + "/" + name));
        ASSERT_FALSE(originals.back().empty()) << name;
        files.push_back(dir.write(name, originals.back()));
    }
    {
        zrtest::StdoutCapture quiet;
        ASSERT_TRUE(loadFiles(files));
    }

    const int mutants = 2000;
    const size_t f = size_t(GetParam());
    Mutator mutator(0x5eed0000u + f);
    sceneiotest::AllocationCap cap;
    int failed = 0;
    {
        zrtest::StdoutCapture quiet;
        for (int i = 0; i < mutants; ++i) {
            // Each mutant starts from the original bytes, so changes do not pile up.
            dir.write(exampleFiles[f], mutator.mutate(originals[f]));
            failed += loadFiles(files) ? 0 : 1;
        }
    }
    // A changed count or length must not lead to an allocation that the cap refuses.
    EXPECT_EQ(cap.refused(), 0u);
    // Many mutants break something the readers check.
    EXPECT_GT(failed, mutants / 10);
}

// Range leaves out its end: the parameters are 0 to 3, one per example file.
INSTANTIATE_TEST_SUITE_P(ExampleFiles, SceneInputFuzz, testing::Range(0, 4));

// Fewer mutants through the whole load: its mesh step waits in steps of
// 0.05 seconds, so every load that reaches it takes at least that long.
class SceneLoadFuzz : public testing::TestWithParam<int> {};

TEST_P(SceneLoadFuzz, MutatedExampleFileLoadsOrFailsCleanly)
{
    zrtest::TempDir dir;
    std::vector<std::string> originals;
    for (const char* name : exampleFiles) {
        originals.push_back(zrtest::readFile(examples + "/" + name));
        ASSERT_FALSE(originals.back().empty()) << name;
        dir.write(name, originals.back());
    }
    const std::vector<std::string> names(std::begin(exampleFiles), std::end(exampleFiles));
    {
        sceneiotest::Load load;
        ASSERT_TRUE(load.run(dir.path(), names)) << load.log;
    }
    const int mutants = 100;
    const size_t f = size_t(GetParam());
    Mutator mutator(0x10adf00du + f);
    sceneiotest::AllocationCap cap;
    int failed = 0;
    for (int i = 0; i < mutants; ++i) {
        dir.write(exampleFiles[f], mutator.mutate(originals[f]));
        sceneiotest::Load load;
        const bool loaded = load.run(dir.path(), names);
        failed += loaded ? 0 : 1;
        // A failed load must give a reason and a successful one must leave the text empty.
        EXPECT_EQ(load.errorText.empty(), loaded) << load.errorText;
    }
    EXPECT_EQ(cap.refused(), 0u);
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(ExampleFiles, SceneLoadFuzz, testing::Range(0, 4));

} // namespace
