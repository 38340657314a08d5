/*
 * Writes a cloud as an XML document with the element names that PointCloudXMLReader searches for.
 * The constructor opens the root; visitCloud puts out the header, the body tags and, through each
 * sample's accept, the sample elements; finish closes the root and completes the document.
 * Elements nest purely by call order, so a visit method has to close whatever it opens before it
 * returns.
 */
#include "pointcloud/xmlcloudwriter.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"
#include "xml/xmlnumber.h"
#include "xml/xmlwriter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zr {

namespace {

// The element name of a kind: its type name.
std::string kindElement(int32_t typeId)
{
    // The reader's enterSample searches for the same PointSampleFactory::typeName, so both sides
    // agree on the element without a table of their own.
    return PointSampleFactory::typeName(typeId);
}

} // namespace

PointCloudXMLWriter::PointCloudXMLWriter(const std::string& path)
    : xmlWriter(new XMLWriter(path, "ISO-8859-1"))
{
    // The root is opened only on a working writer and then stays open until finish().
    if (xmlWriter->isOk()) {
        startElement("pointCloud");
    }
}

// Does not call finish() itself; the caller has to, and learns the result from it.
PointCloudXMLWriter::~PointCloudXMLWriter() = default;

bool PointCloudXMLWriter::isValid() const
{
    return xmlWriter && xmlWriter->isOk();
}

// Closes the root once; later calls return the stored result and leave the document alone.
// endElement closes the innermost open element, so the body must be closed before this is called.
bool PointCloudXMLWriter::finish()
{
    if (finished) {
        return finishResult;
    }
    finished = true;
    endElement();
    finishResult = xmlWriter->finish();
    return finishResult;
}

void PointCloudXMLWriter::setBeforeRename(std::function<bool(int descriptor)> check)
{
    if (xmlWriter) {
        xmlWriter->setBeforeRename(std::move(check));
    }
}

void PointCloudXMLWriter::startElement(const char* name)
{
    xmlWriter->startElement(name);
}

void PointCloudXMLWriter::endElement()
{
    xmlWriter->endElement();
}

void PointCloudXMLWriter::writeValue(const char* name, const char* text)
{
    xmlWriter->writeElement(name, text);
}

void PointCloudXMLWriter::writeValue(const char* name, const char (&field)[32])
{
    // Stops at the first zero or after 32 bytes, so a field filled to its end without a zero is
    // not read beyond.
    writeValue(name, std::string(field, strnlen(field, sizeof(field))));
}

void PointCloudXMLWriter::writeValue(const char* name, float value)
{
    writeValue(name, floatText(value, FloatTextStyle::SixDigits));
}

void PointCloudXMLWriter::writeValue(const char* name, uint32_t value)
{
    writeValue(name, std::to_string(value));
}

// Keeps the sign, which the depth of an irradiance sample needs.
void PointCloudXMLWriter::writeValue(const char* name, int32_t value)
{
    writeValue(name, std::to_string(value));
}

void PointCloudXMLWriter::writeVec3(const char* name, const Vec3<float>& value)
{
    startElement(name);
    writeValue("x", value.x);
    writeValue("y", value.y);
    writeValue("z", value.z);
    endElement();
}

// Colours are held in a Vec3 with red in x, green in y and blue in z. The letters must match the
// "rgb" that the reader passes to readVec3, or the components would be skipped on reading.
void PointCloudXMLWriter::writeRGB(const char* name, const Vec3<float>& value)
{
    startElement(name);
    writeValue("r", value.x);
    writeValue("g", value.y);
    writeValue("b", value.z);
    endElement();
}

// The index is not written, only implied by the order of the f elements, so no value may be left
// out. A count of zero gives an element without values.
void PointCloudXMLWriter::writeFloatArray(const char* name, const float* values, int64_t count)
{
    startElement(name);
    for (int64_t i = 0; i < count; ++i) {
        writeValue("f", values[i]);
    }
    endElement();
}

// Tag 0 opens the body and any other tag closes the innermost open element. The two calls must
// come in pairs, with each sample element between them already closed.
void PointCloudXMLWriter::bodyTag(int32_t tag)
{
    if (tag == 0) {
        startElement("body");
    } else {
        endElement();
    }
}

void PointCloudXMLWriter::header(PointCloudHeader& h)
{
    startElement("header");
    writeValue("version", h.version);
    writeValue("description", h.description);
    writeValue("type", h.typeName);
    writeValue("typeId", h.typeId);
    writeValue("compression", h.compression);
    writeVec3("boundingBoxMinCorner", Vec3<float>(h.bboxMin[0], h.bboxMin[1], h.bboxMin[2]));
    writeVec3("boundingBoxMaxCorner", Vec3<float>(h.bboxMax[0], h.bboxMax[1], h.bboxMax[2]));
    writeFloatArray("objectToWorldMatrix", h.objectToWorld.m, 16);
    writeValue("numPoints", h.numPoints);
    writeValue("pointSize", h.pointSize);
    writeValue("numVariables", h.numVariables);
    // Never goes past the records that exist. With numVariables at 5 and three records, three
    // definitions are written, and the reader, which counts definitions, arrives at 3.
    const size_t records = std::min<size_t>(h.numVariables, h.variables.size());
    for (size_t i = 0; i < records; ++i) {
        startElement("variableDefinition");
        writeValue("variableName", h.variables[i].name);
        writeValue("dataTypeSize", h.variables[i].size);
        writeValue("dataTypeCount", h.variables[i].count);
        endElement();
    }
    endElement();
}

// The result is 0 whatever happens; whether writing worked has to be asked through isValid() and
// finish(). The root is still open on return, so finish() must follow.
int32_t PointCloudXMLWriter::visitCloud(PointCloud& cloud)
{
    PointCloudHeader h;
    cloud.fillHeader(h);
    header(h);
    bodyTag(0);
    // Samples added meanwhile are written too.
    for (size_t i = 0; i < cloud.sampleCount(); ++i) {
        // Leads back to the visit method here that fits the sample's class, which writes one
        // complete element.
        cloud.samples[i]->accept(*this);
    }
    bodyTag(1);
    return 0;
}

void PointCloudXMLWriter::visitPointSample(PointSample& s)
{
    startElement(kindElement(POINT_SAMPLE_BASE).c_str());
    writeVec3("position", s.position);
    endElement();
}

void PointCloudXMLWriter::visitMotionVectorSample(MotionVectorSample& s)
{
    startElement(kindElement(POINT_SAMPLE_MOTION_VECTOR).c_str());
    writeVec3("position", s.position);
    // An empty list writes no vector element. The reader adds a slot only when it meets one, so an
    // empty list in a new sample stays empty when read back.
    if (!s.motionVectors.empty()) {
        writeVec3("vector", s.motionVectors[0]);
    }
    endElement();
}

void PointCloudXMLWriter::visitIrradianceSample(IrradianceSample& s)
{
    startElement(kindElement(POINT_SAMPLE_IRRADIANCE).c_str());
    writeVec3("position", s.position);
    writeVec3("normal", s.normal);
    writeRGB("value", s.irradiance);
    writeVec3("rGrad", s.rgrad);
    writeVec3("tGrad", s.tgrad);
    writeValue("radius", s.radius);
    writeValue("time", s.time);
    writeValue("animdist", s.animdist);
    // Widened with its sign, so -1 is written as "-1"; the reader keeps the low eight bits and
    // gets -1 again.
    writeValue("depth", int32_t(s.depth));
    writeValue("occlusion", s.occlusion);
    endElement();
}

void PointCloudXMLWriter::visitPhotonSample(PhotonPointSample& s)
{
    startElement(kindElement(POINT_SAMPLE_PHOTON).c_str());
    writeVec3("position", s.position);
    writeVec3("normal", s.normal);
    writeVec3("incident", s.incident);
    writeRGB("flux", s.flux);
    endElement();
}

void PointCloudXMLWriter::visitWexelSample(WexelPointSample& s)
{
    startElement(kindElement(POINT_SAMPLE_WEXEL).c_str());
    writeVec3("position", s.position);
    writeValue("index", s.index);
    writeVec3("normal", s.normal);
    endElement();
}

void PointCloudXMLWriter::visitFloatArraySample(FloatArrayPointSample& s)
{
    startElement(kindElement(POINT_SAMPLE_FLOAT_ARRAY).c_str());
    writeVec3("position", s.position);
    writeValue("index", s.index);
    writeVec3("normal", s.normal);
    // The same size sets how many values follow. On reading it is cut to the capacity of the
    // sample being filled, and values beyond that are ignored.
    writeValue("size", s.size);
    writeFloatArray("values", s.values, s.size);
    endElement();
}

void PointCloudXMLWriter::visitRGBArraySample(RGBArrayPointSample& s)
{
    startElement(kindElement(POINT_SAMPLE_RGB_ARRAY).c_str());
    writeVec3("position", s.position);
    writeValue("index", s.index);
    writeVec3("normal", s.normal);
    writeValue("size", s.size);
    writeFloatArray("redValues", s.rvalues, s.size);
    writeFloatArray("greenValues", s.gvalues, s.size);
    writeFloatArray("blueValues", s.bvalues, s.size);
    endElement();
}

void PointCloudXMLWriter::visitPathTracerSample(PathTracerSample& s)
{
    startElement(kindElement(POINT_SAMPLE_PATH_TRACER).c_str());
    writeVec3("position", s.position);
    writeVec3("normal", s.normal);
    writeRGB("irradiance", s.irradiance);
    // Written as unsigned because the reader parses it that way and casts back.
    writeValue("numSamples", uint32_t(s.numSamples));
    endElement();
}

void PointCloudXMLWriter::visitRadianceSample(RadianceSample& s)
{
    startElement(kindElement(POINT_SAMPLE_RADIANCE).c_str());
    writeVec3("position", s.position);
    writeVec3("normal", s.normal);
    writeValue("radius", s.radius);
    writeVec3("uGrad", s.ugrad);
    writeVec3("vGrad", s.vgrad);
    // Nine values per array with no size element, matching the fixed count of 9 in the reader.
    writeFloatArray("redValues", s.rvalues, 9);
    writeFloatArray("greenValues", s.gvalues, 9);
    writeFloatArray("blueValues", s.bvalues, 9);
    writeFloatArray("uGradValues", s.ugradvalues, 9);
    writeFloatArray("vGradValues", s.vgradvalues, 9);
    writeValue("occlusion", s.occlusion);
    endElement();
}

} // namespace zr
