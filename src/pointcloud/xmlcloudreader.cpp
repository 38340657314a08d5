/*
 * Fills headers, samples and whole clouds from an XML document by moving the one cursor that
 * xmlsource holds. visitCloud reads the header, searches on to the body, and for each matching
 * element makes a sample whose accept leads back to the visit method of its kind. Those methods
 * find their element with enterSample and hand its children to the value readers through
 * forEachChild. All share the cursor, so a value reader that steps down has to step up again
 * before its caller moves on. Searches only go forward, so the header must be read before the
 * body.
 */
#include "pointcloud/xmlcloudreader.h"

#include "platform/log.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"
#include "xml/xmlnumber.h"
#include "xml/xmlsource.h"
#include "xml/xmltext.h"

#include <cstring>

namespace zr {

namespace {

// Files of another version are still read, after two warnings.
constexpr uint32_t CURRENT_VERSION = 1;

void set(Vec3<float>& v, int axis, float value)
{
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
}

} // namespace

PointCloudXMLReader::PointCloudXMLReader(const std::string& path, bool headerOnly)
    : source(new xmlsource(path, headerOnly ? "header" : "")), fileName(path), headerOnly(headerOnly)
{
    if (!source->isValid()) {
        return;
    }
    // Checked before any text is read. A refused document stays loaded, but isValid() turns false,
    // which stops header() and enterSample().
    if (const std::optional<std::string> refusal = entityRefusal(source->getCurrentNode())) {
        logMessage(LOG_ERROR, 6, "Unable to read file %s: %s", path.c_str(), refusal->c_str());
        refused = true;
        return;
    }
    // From the root to its first child, where the searches begin.
    source->gotoFirstChild();
}

// Defined here because unique_ptr needs the complete xmlsource, which the header only declares.
PointCloudXMLReader::~PointCloudXMLReader() = default;

bool PointCloudXMLReader::isValid() const
{
    return source->isValid() && !refused;
}

// Depth-first search in document order: the current node first, then its descendants, then its
// later siblings. It never climbs above the level it was called on. With the cursor on the header,
// a search for "body" looks through the header's children, returns to the header and steps on to
// the next element. A match leaves the cursor on the found element, however deep.
bool PointCloudXMLReader::findElement(const std::string& name)
{
    for (;;) {
        if (source->getNodeName() == name) {
            return true;
        }
        if (source->gotoFirstChild()) {
            if (findElement(name)) {
                return true;
            }
            source->gotoParent();
        }
        if (!source->gotoNextElement()) {
            return false;
        }
    }
}

std::optional<std::string> PointCloudXMLReader::text() const
{
    const xmlNodePtr node = source->getCurrentNode();
    // No child means an empty text, not a missing one: readText then clears its field, while a
    // missing text would leave it alone.
    if (!node || !node->children) {
        return std::string();
    }
    const xmlNodePtr first = node->children;
    if (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE || first->type == XML_ENTITY_REF_NODE
        || first->type == XML_XINCLUDE_START) {
        return leadingText(first);
    }
    // Other first children give their raw content: a comment its own text, and an element, which
    // has no content in libxml2, an empty string.
    return first->content ? reinterpret_cast<const char*>(first->content) : std::string();
}

void PointCloudXMLReader::readInt(int32_t& value)
{
    // Converted into a local first, so a text that is no number cannot touch the field.
    int v = 0;
    const std::optional<std::string> t = text();
    if (t && readIntText(*t, v)) {
        value = v;
    }
}

void PointCloudXMLReader::readFloat(float& value)
{
    if (const std::optional<std::string> t = text()) {
        readFloatText(*t, value);
    }
}

void PointCloudXMLReader::readUnsigned(uint32_t& value)
{
    unsigned int v = 0;
    const std::optional<std::string> t = text();
    if (t && readUIntText(*t, v)) {
        value = v;
    }
}

void PointCloudXMLReader::readText(char (&field)[32])
{
    // Longer texts are cut to leave the terminating zero.
    const std::optional<std::string> t = text();
    if (!t) {
        return;
    }
    // Cleared as a whole, so no bytes of a longer earlier text remain behind a shorter one. A text
    // of 40 bytes is cut to 31.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, t->data(), std::min<size_t>(t->size(), sizeof(field) - 1));
}

// The callback must leave the cursor on the child it was given, since the step to the next sibling
// starts from there. Without children the cursor never went down, so the early return must not go
// to the parent.
template <class Read>
void PointCloudXMLReader::forEachChild(Read read)
{
    if (!source->gotoFirstChild()) {
        return;
    }
    do {
        read(source->getNodeName());
    } while (source->gotoNextElement());
    source->gotoParent();
}

// The place of a letter in names picks the axis, so "rgb" stores red in x, green in y and blue in
// z. Components may be missing: (1, 2, 3) read from a lone g of 5 becomes (1, 5, 3).
void PointCloudXMLReader::readVec3(Vec3<float>& value, const char* names)
{
    forEachChild([&](const std::string& name) {
        for (int axis = 0; axis < 3; ++axis) {
            if (name.size() == 1 && name[0] == names[axis]) {
                float v = axis == 0 ? value.x : axis == 1 ? value.y : value.z;
                readFloat(v);
                set(value, axis, v);
            }
        }
    });
}

void PointCloudXMLReader::readFloatArray(float* values, int64_t count)
{
    int64_t i = 0;
    // The loop below writes before it tests the count, so a count of zero has to end here.
    if (count <= 0 || !source->gotoFirstChild()) {
        return;
    }
    do {
        if (source->getNodeName() == "f") {
            // An f that does not convert still takes its slot, which keeps the later values at
            // their own index. Slots without an f keep what they had.
            readFloat(values[i]);
            ++i;
        }
    } while (i < count && source->gotoNextElement());
    source->gotoParent();
}

void PointCloudXMLReader::readVariableDefinition(VariableRecord& record)
{
    forEachChild([&](const std::string& name) {
        if (name == "variableName") {
            // The first word of the text.
            const std::optional<std::string> read = text();
            if (!read) {
                return;
            }
            const std::string& t = *read;
            const char* const space = " \t\n\v\f\r";
            const size_t begin = t.find_first_not_of(space);
            // For "  normal x" begin is 2 and the next space is at 8, giving the 6 characters of
            // "normal". With no space behind the word the length exceeds what is left, and substr
            // stops at the end.
            const std::string word =
                begin == std::string::npos ? std::string() : t.substr(begin, t.find_first_of(space, begin) - begin);
            std::memset(record.name, 0, sizeof(record.name));
            std::memcpy(record.name, word.data(), std::min<size_t>(word.size(), sizeof(record.name) - 1));
        } else if (name == "dataTypeSize") {
            readUnsigned(record.size);
        } else if (name == "dataTypeCount") {
            readUnsigned(record.count);
        }
    });
}

// Sets the defaults before anything can fail, so a corner component or matrix entry missing from
// the file keeps them. Expects h.variables to be empty, since records are appended while
// numVariables counts only those added here. On success the cursor is left on the header element,
// where visitCloud's search for the body starts.
void PointCloudXMLReader::header(PointCloudHeader& h)
{
    h.valid = true;
    for (int i = 0; i < 3; ++i) {
        h.bboxMin[i] = 1.17549435e-38f;
        h.bboxMax[i] = 3.40282347e+38f;
    }
    h.objectToWorld = Mtx4<float>::identity();
    h.numPoints = h.pointSize = h.numVariables = 0;
    if (!isValid() || !findElement("header")) {
        h.valid = false;
        return;
    }
    const xmlNodePtr headerNode = source->getCurrentNode();
    if (!headerNode->children) {
        h.valid = false;
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "version") {
            readUnsigned(h.version);
        } else if (name == "description") {
            readText(h.description);
        } else if (name == "type") {
            readText(h.typeName);
        } else if (name == "typeId") {
            readUnsigned(h.typeId);
        } else if (name == "compression") {
            readUnsigned(h.compression);
        } else if (name == "boundingBoxMinCorner" || name == "boundingBoxMaxCorner") {
            float* corner = name == "boundingBoxMinCorner" ? h.bboxMin : h.bboxMax;
            // Loaded with the present corner so that a missing component keeps its default.
            Vec3<float> v(corner[0], corner[1], corner[2]);
            readVec3(v, "xyz");
            corner[0] = v.x;
            corner[1] = v.y;
            corner[2] = v.z;
        } else if (name == "objectToWorldMatrix") {
            readFloatArray(h.objectToWorld.m, 16);
        } else if (name == "numPoints") {
            readUnsigned(h.numPoints);
        } else if (name == "pointSize") {
            readUnsigned(h.pointSize);
        } else if (name == "variableDefinition") {
            h.variables.push_back(VariableRecord{});
            readVariableDefinition(h.variables.back());
            // Counted from the definitions found; the numVariables element that the XML writer
            // puts out is not read.
            ++h.numVariables;
        }
    });
    // The kind check that reads the header alone says the refusal itself.
    checkHeaderKind(h, headerOnly ? std::string() : fileName);
}

// Returns 0 on every path; the failed flag marks a header that could not be used. A different
// version or type only warns and loading goes on. A missing or empty body leaves the cloud with
// the file's matrix but no new samples.
int32_t PointCloudXMLReader::visitCloud(PointCloud& cloud)
{
    PointCloudHeader h;
    header(h);
    if (!h.valid) {
        logMessage(LOG_ERROR, 6, "File %s is not a valid XML point cloud file!", fileName.c_str());
        failed = true;
        return 0;
    }
    if (h.version != CURRENT_VERSION) {
        logMessage(LOG_WARNING, 6, "Point could file %s is from another version (version = %d | current version = %d)",
                   fileName.c_str(), int(h.version), int(CURRENT_VERSION));
        logMessage(LOG_WARNING, 6, "File might not be read correctly");
    }
    PointSampleFactory& factory = cloud.getFactory();
    if (h.typeId != uint32_t(factory.getTypeId())) {
        logMessage(LOG_WARNING, 6,
                   "Point samples in file %s is of a different type, sample data will not be read correctly",
                   fileName.c_str());
    }
    cloud.objectToWorld = h.objectToWorld;
    if (!findElement("body") || !source->getCurrentNode()->children) {
        return 0;
    }
    const std::string typeName(h.typeName, strnlen(h.typeName, sizeof(h.typeName)));
    // Tells enterSample that this loop does the stepping. Otherwise both would step after the
    // first sample, and of five samples in a row only 1, 3 and 5 would be read.
    readingCloud = true;
    source->gotoFirstChild();
    do {
        // With no type name in the header nothing matches, and the body gives no samples.
        if (!typeName.empty() && source->getNodeName() == typeName) {
            PointSample* sample = factory.createSample();
            // The sample is added even if its element is empty; it then keeps the values it was
            // made with.
            sample->accept(*this);
            cloud.addSample(sample);
        }
    } while (source->gotoNextElement());
    source->gotoParent();
    readingCloud = false;
    return 0;
}

// Within visitCloud the cursor already stands on the element. When visit methods are called
// directly, it first steps off the element read last, because findElement tests the current node
// and would find the same one again. True means there are children to read.
bool PointCloudXMLReader::enterSample(int32_t typeId)
{
    sampleComplete = false;
    if (!isValid()) {
        return false;
    }
    // Read sample by sample, the next element starts behind the last one.
    if (afterSample && !readingCloud && !source->gotoNextElement()) {
        return false;
    }
    afterSample = false;
    if (!findElement(PointSampleFactory::typeName(typeId))) {
        return false;
    }
    afterSample = true;
    // An empty element counts as a sample read although the result is false: the fields stay as
    // they were, and the next call moves past it.
    sampleComplete = true;
    return source->getCurrentNode()->children != nullptr;
}

// Takes the value of arraySize on entry as the capacity and returns in it the number of values to
// read. For a capacity of 16, a size of 12 in the file gives 12, a size of 20 gives 16, and no
// size element gives 16.
template <class Sample>
void PointCloudXMLReader::readIndexedPoint(Sample& s, uint32_t* arraySize)
{
    const bool withSize = arraySize != nullptr;
    const uint32_t capacity = withSize ? *arraySize : 0;
    uint32_t size = capacity;
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "normal") {
            readVec3(s.normal, "xyz");
        } else if (name == "index") {
            readUnsigned(s.index);
        } else if (withSize && name == "size") {
            readUnsigned(size);
        }
    });
    if (!withSize) {
        return;
    }
    // Keeps readFloatArray from writing past the capacity, whatever size the file claims.
    if (size > capacity) {
        if (!warnedArraySize) {
            logMessage(LOG_WARNING, 6, "Array size %u in point cloud file %s exceeds the value count %u, extra values ignored",
                       size, fileName.c_str(), capacity);
            warnedArraySize = true;
        }
        size = capacity;
    }
    *arraySize = size;
}

void PointCloudXMLReader::visitPointSample(PointSample& s)
{
    if (!enterSample(POINT_SAMPLE_BASE)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        }
    });
}

void PointCloudXMLReader::visitMotionVectorSample(MotionVectorSample& s)
{
    if (!enterSample(POINT_SAMPLE_MOTION_VECTOR)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "vector") {
            // Repeated vector elements all go into the first slot, later ones over earlier ones;
            // further slots are not touched.
            if (s.motionVectors.empty()) {
                s.motionVectors.push_back(Vec3<float>(0.0f, 0.0f, 0.0f));
            }
            readVec3(s.motionVectors[0], "xyz");
        }
    });
}

void PointCloudXMLReader::visitIrradianceSample(IrradianceSample& s)
{
    if (!enterSample(POINT_SAMPLE_IRRADIANCE)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "normal") {
            readVec3(s.normal, "xyz");
        } else if (name == "value") {
            readVec3(s.irradiance, "rgb");
        } else if (name == "rGrad") {
            readVec3(s.rgrad, "xyz");
        } else if (name == "tGrad") {
            readVec3(s.tgrad, "xyz");
        } else if (name == "radius") {
            readFloat(s.radius);
        } else if (name == "time") {
            readFloat(s.time);
        } else if (name == "animdist") {
            readFloat(s.animdist);
        } else if (name == "depth") {
            // Read at full width, then narrowed: 300 is stored as 44, 200 as -56 and -1 as -1.
            int32_t depth = s.depth;
            readInt(depth);
            // The low eight bits, as the field holds them.
            s.depth = int8_t(uint8_t(uint32_t(depth) & 0xFFu));
        } else if (name == "occlusion") {
            readFloat(s.occlusion);
        }
    });
}

void PointCloudXMLReader::visitPhotonSample(PhotonPointSample& s)
{
    if (!enterSample(POINT_SAMPLE_PHOTON)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "normal") {
            readVec3(s.normal, "xyz");
        } else if (name == "incident") {
            readVec3(s.incident, "xyz");
        } else if (name == "flux") {
            readVec3(s.flux, "rgb");
        }
    });
}

void PointCloudXMLReader::visitPathTracerSample(PathTracerSample& s)
{
    if (!enterSample(POINT_SAMPLE_PATH_TRACER)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "normal") {
            readVec3(s.normal, "xyz");
        } else if (name == "irradiance") {
            readVec3(s.irradiance, "rgb");
        } else if (name == "numSamples") {
            // Unsigned in the file, as the XML writer puts it out: -1 is written as 4294967295,
            // and the cast back gives -1 again.
            uint32_t count = uint32_t(s.numSamples);
            readUnsigned(count);
            s.numSamples = int32_t(count);
        }
    });
}

void PointCloudXMLReader::visitWexelSample(WexelPointSample& s)
{
    if (!enterSample(POINT_SAMPLE_WEXEL)) {
        return;
    }
    readIndexedPoint(s, nullptr);
}

void PointCloudXMLReader::visitFloatArraySample(FloatArrayPointSample& s)
{
    if (!enterSample(POINT_SAMPLE_FLOAT_ARRAY)) {
        return;
    }
    // The size is settled in a pass of its own, because the values may stand before it in the
    // file. A single pass would then read them with the full capacity.
    readIndexedPoint(s, &s.size);
    forEachChild([&](const std::string& name) {
        if (name == "values") {
            readFloatArray(s.values, s.size);
        }
    });
}

void PointCloudXMLReader::visitRGBArraySample(RGBArrayPointSample& s)
{
    if (!enterSample(POINT_SAMPLE_RGB_ARRAY)) {
        return;
    }
    // One size serves all three channels.
    readIndexedPoint(s, &s.size);
    forEachChild([&](const std::string& name) {
        if (name == "redValues") {
            readFloatArray(s.rvalues, s.size);
        } else if (name == "greenValues") {
            readFloatArray(s.gvalues, s.size);
        } else if (name == "blueValues") {
            readFloatArray(s.bvalues, s.size);
        }
    });
}

void PointCloudXMLReader::visitRadianceSample(RadianceSample& s)
{
    if (!enterSample(POINT_SAMPLE_RADIANCE)) {
        return;
    }
    forEachChild([&](const std::string& name) {
        if (name == "position") {
            readVec3(s.position, "xyz");
        } else if (name == "normal") {
            readVec3(s.normal, "xyz");
        } else if (name == "radius") {
            readFloat(s.radius);
        } else if (name == "uGrad") {
            readVec3(s.ugrad, "xyz");
        } else if (name == "vGrad") {
            readVec3(s.vgrad, "xyz");
        } else if (name == "redValues") {
            // The arrays of this kind have nine fixed slots, so no size is read; a file with four
            // values leaves the last five as they were.
            readFloatArray(s.rvalues, 9);
        } else if (name == "greenValues") {
            readFloatArray(s.gvalues, 9);
        } else if (name == "blueValues") {
            readFloatArray(s.bvalues, 9);
        } else if (name == "uGradValues") {
            readFloatArray(s.ugradvalues, 9);
        } else if (name == "vGradValues") {
            readFloatArray(s.vgradvalues, 9);
        } else if (name == "occlusion") {
            readFloat(s.occlusion);
        }
    });
}

} // namespace zr
