// Every sample kind through binary and XML files, whole and streamed, and
// the byte layout of the binary form and the text of the XML form.
#include "cloudtest.h"
#include "pointcloud/pointcloudfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zr;
using namespace cloudtest;

namespace {

// Checks that point clouds survive saving and loading, and pins down the bytes and text of both
// formats. The round trips fill a cloud, save it, load it into a fresh cloud of the same kind and
// compare sample by sample: bit for bit after binary, to six digits after XML. The comparing
// helpers flatten samples with fieldsOf, so the same loops serve all sample kinds. The layout
// tests compare fixed offsets and tags instead, which catches a change made alike in reader and
// writer that a round trip would miss.
void expectBitIdentical(const Kind& kind, const PointCloud& expected, const PointCloud& got)
{
    ASSERT_EQ(got.samples.size(), expected.samples.size()) << kind.label;
    for (size_t i = 0; i < expected.samples.size(); ++i) {
        const Fields e = fieldsOf(kind.typeId, *expected.samples[i]);
        const Fields g = fieldsOf(kind.typeId, *got.samples[i]);
        ASSERT_EQ(g.floats.size(), e.floats.size()) << kind.label << " sample " << i;
        for (size_t k = 0; k < e.floats.size(); ++k) {
            EXPECT_TRUE(sameBits(g.floats[k], e.floats[k])) << kind.label << " sample " << i << " float " << k;
        }
        for (size_t k = 0; k < e.face.size(); ++k) {
            EXPECT_TRUE(sameBits(g.face[k], e.face[k])) << kind.label << " sample " << i << " face " << k;
        }
        EXPECT_EQ(g.ints, e.ints) << kind.label << " sample " << i;
    }
}

// Rounds the expected floats with sixDigits and then matches them bit for bit, so a saved 1/3 must
// come back as the float read from 0.333333. It takes a plain list rather than a cloud because the
// samples streamed from XML are not added to one.
void expectSixDigits(const Kind& kind, const PointCloud& expected, const std::vector<PointSample*>& got)
{
    // A failed ASSERT leaves this helper but not the calling test; here it keeps the loop from
    // indexing past the shorter list.
    ASSERT_EQ(got.size(), expected.samples.size()) << kind.label;
    for (size_t i = 0; i < got.size(); ++i) {
        const Fields e = fieldsOf(kind.typeId, *expected.samples[i]);
        const Fields g = fieldsOf(kind.typeId, *got[i]);
        ASSERT_EQ(g.floats.size(), e.floats.size()) << kind.label << " sample " << i;
        for (size_t k = 0; k < e.floats.size(); ++k) {
            EXPECT_TRUE(sameBits(g.floats[k], sixDigits(e.floats[k])))
                << kind.label << " sample " << i << " float " << k << ": " << g.floats[k] << " for " << e.floats[k];
        }
        // The XML form carries no face normal, so these floats must be 0 whatever the saved sample
        // held.
        for (float f : g.face) {
            EXPECT_EQ(f, 0.0f) << kind.label << " sample " << i;
        }
        EXPECT_EQ(g.ints, e.ints) << kind.label << " sample " << i;
    }
}

// Binary files must return the matrix unchanged and XML files return it rounded to six digits; the
// exact flag picks which of the two is expected.
void expectMatrix(const PointCloud& expected, const PointCloud& got, bool exact)
{
    for (int i = 0; i < 16; ++i) {
        const float e = exact ? expected.objectToWorld.m[i] : sixDigits(expected.objectToWorld.m[i]);
        EXPECT_TRUE(sameBits(got.objectToWorld.m[i], e)) << "matrix " << i;
    }
}

// Reads a file through an input stream into samples made by `factoryCloud`.
std::vector<PointSample*> readStream(const std::string& path, PointCloud& factoryCloud, uint32_t expected)
{
    std::vector<PointSample*> out;
    PointCloudInputStream in(path);
    // This count comes from the header, while the loop below runs until the file ends. Callers
    // compare the list's length too, so a header that disagrees with the records is noticed. The
    // checks are EXPECTs because ASSERT needs a function returning void.
    EXPECT_EQ(in.getHeader().numPoints, expected);
    while (!in.atEnd()) {
        PointSample* s = factoryCloud.getFactory().createSample();
        EXPECT_TRUE(in.readSample(*s));
        out.push_back(s);
    }
    return out;
}

// Saves the cloud and loads it into a fresh cloud of its kind, expecting
// only the reading line in the log.
std::unique_ptr<PointCloud> saveAndLoad(const Kind& kind, const std::string& path, PointCloud& cloud)
{
    {
        // The braces end this capture before the next one starts, so whatever saving logs stays
        // out of the exact comparison of the loading log below.
        zrtest::StdoutCapture quiet;
        EXPECT_TRUE(savePointCloud(path, cloud));
    }
    std::unique_ptr<PointCloud> loaded = kind.make();
    zrtest::StdoutCapture log;
    EXPECT_TRUE(loadPointCloud(path, *loaded));
    EXPECT_EQ(log.text(), "[INFO]     Reading file " + path + " from disk...\n");
    return loaded;
}

TEST(RoundTripTest, BinaryFilesAndStreamsKeepEveryBit)
{
    zrtest::TempDir dir;
    for (const Kind& kind : allKinds()) {
        SCOPED_TRACE(kind.label);
        std::unique_ptr<PointCloud> cloud = kind.make();
        // The 7 is the number of samples, the same number readStream is told to expect further
        // down.
        fillCloud(kind, *cloud, 7, 42);
        const std::string path = dir.file(kind.label + ".pc");
        std::unique_ptr<PointCloud> loaded = saveAndLoad(kind, path, *cloud);
        expectBitIdentical(kind, *cloud, *loaded);
        expectMatrix(*cloud, *loaded, true);

        // Written sample by sample from a template, read back the same way.
        const std::string streamed = dir.file(kind.label + ".stream");
        // This cloud stays empty: it gives the stream the kind to write, while the samples come
        // from the filled cloud.
        std::unique_ptr<PointCloud> templateCloud = kind.make();
        {
            // The block destroys the stream before the file is read back. Calling finish
            // explicitly lets the test check its result.
            PointCloudOutputStream out(streamed, *templateCloud);
            for (PointSample* s : cloud->samples) {
                ASSERT_TRUE(out.writeSample(*s));
            }
            EXPECT_TRUE(out.finish());
        }
        std::unique_ptr<PointCloud> factory = kind.make();
        std::vector<PointSample*> read = readStream(streamed, *factory, 7);
        for (PointSample* s : read) {
            factory->addSample(s);
        }
        expectBitIdentical(kind, *cloud, *factory);
        // The rewritten header holds the box of the written samples.
        PointCloudHeader h;
        ASSERT_TRUE(readPointCloudHeader(streamed, h));
        // The template had no samples, so the header's box can't come from it. The box is worked
        // out again here from the samples written, and one coordinate of each corner is compared.
        BoundingBox box;
        for (PointSample* s : cloud->samples) {
            box.extend(s->position);
        }
        EXPECT_EQ(h.bboxMin[0], box.min.x);
        EXPECT_EQ(h.bboxMax[2], box.max.z);
        // Streaming must give the same header, variable table and record sizes as saving the cloud
        // whole.
        EXPECT_EQ(zrtest::readFile(streamed).size(), zrtest::readFile(path).size());
    }
}

TEST(RoundTripTest, XMLFilesAndStreamsKeepSixDigits)
{
    zrtest::TempDir dir;
    for (const Kind& kind : allKinds()) {
        SCOPED_TRACE(kind.label);
        std::unique_ptr<PointCloud> cloud = kind.make();
        fillCloud(kind, *cloud, 7, 7);
        const std::string path = dir.file(kind.label + ".xml");
        std::unique_ptr<PointCloud> loaded = saveAndLoad(kind, path, *cloud);
        expectSixDigits(kind, *cloud, loaded->samples);
        expectMatrix(*cloud, *loaded, false);

        std::unique_ptr<PointCloud> factory = kind.make();
        // Streams the same file that saveAndLoad wrote, so both XML readers are held to the same
        // text.
        expectSixDigits(kind, *cloud, readStream(path, *factory, 7));
    }
}

TEST(RoundTripTest, LargeFloatArraysInBinary)
{
    zrtest::TempDir dir;
    FloatArrayPointCloud cloud(20000);
    std::vector<float> values(20000);
    for (int n = 0; n < 3; ++n) {
        for (size_t i = 0; i < values.size(); ++i) {
            // Adding n keeps the three arrays apart: the last value is about 19.999 in the first
            // sample and 21.999 in the third.
            values[i] = float(i) * 0.001f + float(n);
        }
        cloud.addSample(Vec3<float>(float(n), 0, 0), uint32_t(n), Vec3<float>(0, 0, 1), values.data());
    }
    const std::string path = dir.file("large.pc");
    zrtest::StdoutCapture quiet;
    ASSERT_TRUE(savePointCloud(path, cloud));
    // A 176-byte header, five variable entries of 40 bytes, then three records of 32 bytes plus
    // 80000 bytes of floats: 376 + 240096 = 240472.
    EXPECT_EQ(zrtest::readFile(path).size(), 176u + 5 * 40 + 3 * (32 + 4 * 20000u));
    PointCloudHeader h;
    ASSERT_TRUE(readPointCloudHeader(path, h));
    ASSERT_EQ(h.variables.size(), 5u);
    EXPECT_EQ(h.variables[4].count, 20000u);
    // The array length is a constructor argument, so the header has to be read before a matching
    // cloud can be made.
    FloatArrayPointCloud loaded(h.variables[4].count);
    ASSERT_TRUE(loadPointCloud(path, loaded));
    // expectBitIdentical uses just the label and the type id, so the remaining members can stay
    // empty.
    const Kind kind{"floatArray20000", 7, nullptr, {}};
    expectBitIdentical(kind, cloud, loaded);
}

// Copies the four bytes rather than casting the pointer, since offsets in a packed file need not
// be aligned. The value is read in the machine's own byte order, and offset + 4 must not exceed
// the string's size.
uint32_t u32At(const std::string& bytes, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

TEST(BinaryLayoutTest, WexelIrradianceAndFloatArrayFiles)
{
    zrtest::TempDir dir;
    zrtest::StdoutCapture quiet;
    WexelPointCloud wexel;
    wexel.addSample(Vec3<float>(1, 2, 3), 4, Vec3<float>(0, 0, 1));
    wexel.addSample(Vec3<float>(5, 6, 7), 8, Vec3<float>(0, 1, 0));
    ASSERT_TRUE(savePointCloud(dir.file("wexel.pc"), wexel));
    const std::string w = zrtest::readFile(dir.file("wexel.pc"));
    // 176 header bytes + 3 variables of 40 + 2 records of 28 = 352. A record is position (12),
    // index (4) and normal (12).
    ASSERT_EQ(w.size(), 352u);
    EXPECT_EQ(u32At(w, 0), 1u);
    EXPECT_EQ(w.substr(4, 14), "ZR Point Cloud");
    // The description starts at 4 and the type name at 36. The 14 letters leave 18 bytes up to
    // there, which must be zero rather than leftover memory.
    EXPECT_EQ(w.substr(18, 18), std::string(18, '\0'));
    EXPECT_EQ(w.substr(36, 10), std::string("wexelPoint"));
    EXPECT_EQ(u32At(w, 68), 6u);
    EXPECT_EQ(u32At(w, 164), 2u);  // numPoints
    EXPECT_EQ(u32At(w, 168), 28u); // pointSize
    EXPECT_EQ(u32At(w, 172), 3u);  // numVariables
    for (int v = 0; v < 3; ++v) {
        // Within a 40-byte variable entry the element size sits at 32 and the element count at 36.
        EXPECT_EQ(u32At(w, 176 + 40 * v + 32), 4u) << "dataTypeSize of variable " << v;
    }
    // Records begin at 176 + 3 * 40 = 296, and the index follows the three position floats.
    EXPECT_EQ(u32At(w, 296 + 12), 4u); // the first record's index
    EXPECT_EQ(u32At(w, 296 + 28 + 12), 8u);

    IrradianceCloud irradiance(nullptr);
    for (int i = 0; i < 3; ++i) {
        IrradianceSample* s = static_cast<IrradianceSample*>(irradiance.getFactory().createSample());
        s->position = Vec3<float>(float(i) + 0.5f, 0, 0);
        s->depth = int8_t(-1 - i);
        s->occlusion = 0.25f;
        irradiance.addSample(s);
    }
    ASSERT_TRUE(savePointCloud(dir.file("irr.pc"), irradiance));
    const std::string r = zrtest::readFile(dir.file("irr.pc"));
    // 176 + 11 variables of 40 = 616, then 3 records of 89 bytes. The odd record size shows that
    // no padding follows the one-byte depth.
    ASSERT_EQ(r.size(), 883u);
    float x = 0;
    // 616 + 89 = 705 is the start of the second record, whose x is 1 + 0.5.
    std::memcpy(&x, r.data() + 705, 4);
    EXPECT_EQ(x, 1.5f);
    // The cast restores the sign where plain char is unsigned.
    EXPECT_EQ(int8_t(r[616 + 84]), -1); // depth after 21 floats
    EXPECT_EQ(u32At(r, 176 + 40 * 9 + 32), 1u); // "depth" has dataTypeSize 1

    FloatArrayPointCloud floats(5);
    const float values[5] = {1, 2, 3, 4, 5};
    floats.addSample(Vec3<float>(0, 0, 0), 1, Vec3<float>(0, 0, 1), values);
    ASSERT_TRUE(savePointCloud(dir.file("floats.pc"), floats));
    const std::string f = zrtest::readFile(dir.file("floats.pc"));
    // 32 fixed bytes + 5 floats of 4 = 52, so the point size in the header depends on the array
    // length.
    EXPECT_EQ(u32At(f, 168), 52u);
    EXPECT_EQ(u32At(f, 176 + 40 * 4 + 36), 5u); // "values" count
    EXPECT_EQ(u32At(f, 376 + 28), 5u);           // the record's size

    PointCloud empty;
    ASSERT_TRUE(savePointCloud(dir.file("empty.pc"), empty));
    // Even without samples the file holds the header and one variable entry: 176 + 40.
    EXPECT_EQ(zrtest::readFile(dir.file("empty.pc")).size(), 216u);
}

// A final newline yields no extra empty line, so the last element is the last line of text. The
// caller therefore checks for that newline in the text itself.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

TEST(XMLLayoutTest, GoldenLines)
{
    zrtest::TempDir dir;
    zrtest::StdoutCapture quiet;
    PointCloud empty;
    ASSERT_TRUE(savePointCloud(dir.file("empty.xml"), empty));
    const std::string text = zrtest::readFile(dir.file("empty.xml"));
    const std::vector<std::string> l = lines(text);
    // Guards the fixed indices below. The closing lines are counted from the end, so they don't
    // depend on how long the header is.
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    EXPECT_EQ(l[1], "<pointCloud>");
    EXPECT_EQ(l[2], "\t<header>");
    EXPECT_EQ(l[3], "\t\t<version>1</version>");
    EXPECT_EQ(l[4], "\t\t<description>ZR Point Cloud</description>");
    EXPECT_EQ(l[5], "\t\t<type>point</type>");
    EXPECT_EQ(l[l.size() - 2], "\t<body/>");
    EXPECT_EQ(l.back(), "</pointCloud>");
    EXPECT_EQ(text.back(), '\n');
    size_t fs = 0;
    for (const std::string& line : l) {
        // Counts the lines holding an f element; the 4 by 4 matrix gives 16 of them.
        fs += line.find("<f>") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(fs, 16u);
    EXPECT_NE(text.find("\t\t\t<f>1</f>\n\t\t\t<f>0</f>"), std::string::npos);
    EXPECT_NE(text.find("\t\t<numPoints>0</numPoints>"), std::string::npos);
    // This is FLT_MAX printed with six digits; with no samples to narrow it, the bounding box
    // still holds such extreme values.
    EXPECT_NE(text.find("\t\t\t<x>3.40282e+38</x>"), std::string::npos);

    WexelPointCloud wexel;
    wexel.addSample(Vec3<float>(1.0f / 3.0f, 0.5f, 1), 7, Vec3<float>(0, 0, 1));
    ASSERT_TRUE(savePointCloud(dir.file("wexel.xml"), wexel));
    const std::string w = zrtest::readFile(dir.file("wexel.xml"));
    // Matches tabs and line breaks as well as values; 1/3 appears as 0.333333 and whole numbers
    // have no decimal point.
    EXPECT_NE(w.find("\t<body>\n\t\t<wexelPoint>\n\t\t\t<position>\n\t\t\t\t<x>0.333333</x>\n\t\t\t\t<y>0.5</y>\n"
                     "\t\t\t\t<z>1</z>\n\t\t\t</position>\n\t\t\t<index>7</index>\n"),
              std::string::npos)
        << w;

    // Irradiance and radiance files list the face normal's variable but
    // carry no face normal.
    RadianceCloud radiance(nullptr);
    radiance.addSample(radiance.getFactory().createSample());
    ASSERT_TRUE(savePointCloud(dir.file("radiance.xml"), radiance));
    const std::string rt = zrtest::readFile(dir.file("radiance.xml"));
    EXPECT_NE(rt.find("<variableName>facenormal</variableName>"), std::string::npos);
    EXPECT_NE(rt.find("<numVariables>12</numVariables>"), std::string::npos);
    // Looks for the opening tag, which the variable's name in the header can't match because that
    // name stands inside a variableName element.
    EXPECT_EQ(rt.find("<facenormal>"), std::string::npos);
    EXPECT_NE(rt.find("<uGradValues>"), std::string::npos);

    IrradianceCloud irradiance(nullptr);
    IrradianceSample* s = static_cast<IrradianceSample*>(irradiance.getFactory().createSample());
    s->depth = -1;
    irradiance.addSample(s);
    ASSERT_TRUE(savePointCloud(dir.file("irradiance.xml"), irradiance));
    // The one-byte depth must be printed as a number, not as a character.
    EXPECT_NE(zrtest::readFile(dir.file("irradiance.xml")).find("<depth>-1</depth>"), std::string::npos);

    FloatArrayPointCloud none(0);
    // With length 0 there are no values to point at, so null is passed, and the array becomes a
    // single empty element.
    none.addSample(Vec3<float>(0, 0, 0), 1, Vec3<float>(0, 0, 1), nullptr);
    ASSERT_TRUE(savePointCloud(dir.file("none.xml"), none));
    EXPECT_NE(zrtest::readFile(dir.file("none.xml")).find("\t\t\t<values/>\n"), std::string::npos);
}

} // namespace
