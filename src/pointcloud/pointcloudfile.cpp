#include "pointcloud/pointcloudfile.h"

#include "platform/filesystem.h"
#include "platform/fstream.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "pointcloud/binaryfile.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/xmlcloudreader.h"
#include "pointcloud/xmlcloudwriter.h"

#include <cstdio>
#include <cstring>

namespace zr {

namespace {

std::unique_ptr<PointCloudFileVisitor> createReader(const std::string& fileName)
{
    std::unique_ptr<PointCloudFileVisitor> reader;
    const bool xml = pointCloudFileFormat(fileName) == POINT_CLOUD_FILE_XML;
    if (xml) {
        reader.reset(new PointCloudXMLReader(fileName));
    } else {
        reader.reset(new PointCloudBinaryReader(fileName));
    }
    if (!reader->isValid()) {
        // A cache replaced since its check is computed again; the XML
        // reader has said itself why its file did not open.
        if (!cacheReplacedWarned(fileName)) {
            const std::string reason =
                xml && !inputReplaced(fileName) ? std::string() : describeReadFailure(fileName);
            if (reason.empty()) {
                logMessage(LOG_ERROR, 6, "Could not open file %s for reading!", fileName.c_str());
            } else {
                logMessage(LOG_ERROR, 6, "Could not open file %s for reading: %s", fileName.c_str(), reason.c_str());
            }
        }
        reader.reset();
    }
    return reader;
}

void logWriteError(const std::string& fileName, int error)
{
    logMessage(LOG_ERROR, 6, "Error writing point cloud file %s", fileName.c_str());
    logWriteFailure(6, fileName, error);
}

// A binary writer that could not create its file; an XML writer has logged
// the reason itself.
void logOpenError(const std::string& fileName, int error)
{
    logMessage(LOG_ERROR, 6, "Could not open file %s for writing!", fileName.c_str());
    logWriteFailure(6, fileName, error);
}

// The length of a file through its stream; 0 when it cannot be told.
uint64_t fileLength(const std::string& fileName)
{
    ifstream in(fileName, true);
    in.seekg(0, std::ios_base::end);
    const std::streamoff length = in.tellg();
    return length > 0 ? uint64_t(length) : 0;
}

// The end of the comment or processing instruction at `at` (past its "-->"
// or "?>"), or npos when it does not end within the bytes.
size_t skipCommentOrInstruction(const std::string& bytes, size_t at)
{
    const bool comment = bytes.compare(at, 4, "<!--") == 0;
    const std::string close = comment ? "-->" : "?>";
    const size_t end = bytes.find(close, at + (comment ? 4 : 2));
    return end == std::string::npos ? end : end + close.size();
}

bool beginsCommentOrInstruction(const std::string& bytes, size_t at)
{
    return bytes.compare(at, 4, "<!--") == 0 || bytes.compare(at, 2, "<?") == 0;
}

// Past the markup from `at` on: up to the first `>` outside quoted
// literals or, for a document type declaration, its internal subset
// ("[...]", whose declarations, comments and processing instructions are
// skipped whole). npos when the bytes end before.
size_t skipDeclaration(const std::string& bytes, size_t at, bool doctype)
{
    while (at != std::string::npos && at < bytes.size()) {
        const char c = bytes[at];
        if (c == '>') {
            return at + 1;
        }
        if (c == '"' || c == '\'') {
            at = bytes.find(c, at + 1);
            at = at == std::string::npos ? at : at + 1;
        } else if (doctype && c == '[') {
            ++at;
            while (at != std::string::npos && at < bytes.size() && bytes[at] != ']') {
                if (beginsCommentOrInstruction(bytes, at)) {
                    at = skipCommentOrInstruction(bytes, at);
                } else if (bytes[at] == '<') {
                    at = skipDeclaration(bytes, at + 1, false);
                } else {
                    ++at;
                }
            }
            at = at == std::string::npos || at >= bytes.size() ? std::string::npos : at + 1;
        } else {
            ++at;
        }
    }
    return std::string::npos;
}

// Where the root element begins: after white space, the XML declaration,
// comments, processing instructions and a document type declaration, each
// skipped whole; npos when anything else comes first or the bytes end
// before, which `incomplete` then tells.
size_t rootElementStart(const std::string& bytes, bool& incomplete)
{
    incomplete = true;
    size_t at = 0;
    bool doctype = false;
    for (;;) {
        at = bytes.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos) {
            return at;
        }
        if (beginsCommentOrInstruction(bytes, at)) {
            at = skipCommentOrInstruction(bytes, at);
        } else if (!doctype && bytes.compare(at, 9, "<!DOCTYPE") == 0) {
            doctype = true;
            at = skipDeclaration(bytes, at + 9, true);
        } else {
            incomplete = false;
            return bytes[at] == '<' ? at : std::string::npos;
        }
        if (at == std::string::npos) {
            return at;
        }
    }
}

// The bytes as text of single-byte characters, as the XML reader decodes
// them: a UTF-8 byte-order mark dropped, UTF-16 (told by its mark or by a
// "<?" as its first character) narrowed. A character beyond ASCII becomes
// 0x80, which is no markup.
std::string narrowedText(const std::string& bytes)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        return bytes.substr(3);
    }
    bool little = false;
    size_t start = 0;
    if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        little = at(0) == 0xFF;
        start = 2;
    } else if (bytes.compare(0, 4, std::string("<\0?\0", 4)) == 0) {
        little = true;
    } else if (bytes.compare(0, 4, std::string("\0<\0?", 4)) == 0) {
        little = false;
    } else {
        return bytes;
    }
    std::string text;
    text.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = little ? at(i) | at(i + 1) << 8 : at(i) << 8 | at(i + 1);
        text.push_back(unit < 0x80 ? char(unit) : char(0x80));
    }
    return text;
}

enum class Beginning { Cloud, Other, Incomplete };

Beginning beginningOf(const std::string& bytes)
{
    // The description follows the 4-byte version.
    const std::string description = BINARY_POINT_CLOUD_DESCRIPTION;
    if (bytes.size() >= 4 && bytes.compare(4, description.size(), description) == 0) {
        return Beginning::Cloud;
    }
    const std::string text = narrowedText(bytes);
    bool incomplete = false;
    const size_t at = rootElementStart(text, incomplete);
    if (at == std::string::npos) {
        return incomplete ? Beginning::Incomplete : Beginning::Other;
    }
    const std::string root = "<pointCloud";
    const size_t after = at + root.size();
    if (text.compare(at, root.size(), root) != 0) {
        // A root cut within its name may still be this one.
        return after > text.size() && root.compare(0, text.size() - at, text, at, std::string::npos) == 0
                   ? Beginning::Incomplete
                   : Beginning::Other;
    }
    return after == text.size() || std::string(" \t\r\n>/").find(text[after]) != std::string::npos
               ? Beginning::Cloud
               : Beginning::Other;
}

// Up to `count` bytes from where the file stands.
std::string readBytes(FILE* file, size_t count)
{
    std::string bytes(count, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    return bytes;
}

// The beginning of the file, read up to its root element (most files tell
// at once; a long prolog is read on up to the bound): false when it cannot
// be opened. `longProlog` tells a file whose root lies past the bound.
bool readBeginning(const std::string& fileName, std::string& bytes, Beginning& beginning, bool& longProlog)
{
    longProlog = false;
    FILE* file = FileSystemUtilities::instance()->openFile(fileName, false, true);
    if (!file) {
        return false;
    }
    bytes = readBytes(file, 4096);
    beginning = beginningOf(bytes);
    if (beginning == Beginning::Incomplete && bytes.size() == 4096) {
        bytes += readBytes(file, POINT_CLOUD_PROLOG_LIMIT - bytes.size());
        beginning = beginningOf(bytes);
        longProlog = beginning == Beginning::Incomplete && bytes.size() == POINT_CLOUD_PROLOG_LIMIT
                     && !readBytes(file, 1).empty();
    }
    std::fclose(file);
    return true;
}

bool beginsBinaryCloud(const std::string& bytes)
{
    const std::string description = BINARY_POINT_CLOUD_DESCRIPTION;
    return bytes.size() >= 4 && bytes.compare(4, description.size(), description) == 0;
}

} // namespace

bool beginsPointCloudFile(const std::string& bytes)
{
    return beginningOf(bytes) == Beginning::Cloud;
}

int pointCloudFileFormat(const std::string& fileName)
{
    std::string bytes;
    Beginning beginning = Beginning::Other;
    bool longProlog = false;
    if (readBeginning(fileName, bytes, beginning, longProlog) && beginning == Beginning::Cloud) {
        return beginsBinaryCloud(bytes) ? POINT_CLOUD_FILE_BINARY : POINT_CLOUD_FILE_XML;
    }
    // Neither: the reader its name picks says why it cannot read it.
    return pointCloudFileKind(fileName);
}

PointCloudFileStart readPointCloudFileStart(const std::string& fileName)
{
    PointCloudFileStart start;
    std::string bytes;
    Beginning beginning = Beginning::Other;
    bool longProlog = false;
    if (!readBeginning(fileName, bytes, beginning, longProlog)) {
        return start;
    }
    if (longProlog) {
        start.verdict = PointCloudFileStart::LONG_PROLOG;
    }
    if (beginning != Beginning::Cloud) {
        return start;
    }
    start.verdict = PointCloudFileStart::CLOUD;
    const std::string description = BINARY_POINT_CLOUD_DESCRIPTION;
    if (bytes.size() >= 4 && bytes.compare(4, description.size(), description) == 0) {
        // The type name and id follow the version and the description
        // (4 + 32 bytes), the id after the 32 bytes of the name,
        // little-endian; the kind is the one the loader takes from them.
        if (bytes.size() >= 72) {
            const auto at = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[i])); };
            PointCloudHeader header;
            std::memcpy(header.typeName, bytes.data() + 36, sizeof(header.typeName));
            header.typeId = at(68) | at(69) << 8 | at(70) << 16 | at(71) << 24;
            if (!checkHeaderKind(header, std::string())) {
                start.verdict = PointCloudFileStart::OTHER;
                return start;
            }
            start.typeId = int64_t(header.typeId);
        }
        return start;
    }
    // The XML reader takes its header as the loaders will, entities and
    // encodings included, parsing no further than the header: a header
    // that parses names the file's kind whatever follows it (a file cut
    // short after it is damaged, but of that kind); a document that does
    // not parse as far is damaged.
    PointCloudXMLReader reader(fileName, true);
    if (reader.isValid()) {
        PointCloudHeader header;
        reader.header(header);
        if (header.valid) {
            start.typeId = int64_t(header.typeId);
        } else if (header.contradictory) {
            start.verdict = PointCloudFileStart::OTHER;
        }
    }
    return start;
}

int pointCloudFileKind(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && fileName.compare(dot, std::string::npos, ".xml") == 0) {
        return POINT_CLOUD_FILE_XML;
    }
    return POINT_CLOUD_FILE_BINARY;
}

bool readPointCloudHeader(const std::string& fileName, PointCloudHeader& header)
{
    std::unique_ptr<PointCloudFileVisitor> reader = createReader(fileName);
    if (!reader) {
        return false;
    }
    reader->header(header);
    if (header.valid && dynamic_cast<PointCloudXMLReader*>(reader.get())) {
        // The binary reader checks its header's sizes itself; an XML
        // header's stand against the whole file.
        checkHeaderSizes(header, fileLength(fileName), fileName);
    }
    return header.valid;
}

bool loadPointCloud(const std::string& fileName, PointCloud& cloud)
{
    logMessage(LOG_INFO, 6, "Reading file %s from disk...", fileName.c_str());
    std::unique_ptr<PointCloudFileVisitor> reader = createReader(fileName);
    if (!reader) {
        return false;
    }
    reader->visitCloud(cloud);
    return !reader->hasFailed();
}

bool savePointCloud(const std::string& fileName, PointCloud& cloud,
    const std::function<bool(int descriptor)>& beforeRename)
{
    logMessage(LOG_INFO, 6, "Writing file %s to disk...", fileName.c_str());
    if (pointCloudFileKind(fileName) == POINT_CLOUD_FILE_XML) {
        PointCloudXMLWriter writer(fileName);
        if (!writer.isValid()) {
            logMessage(LOG_ERROR, 6, "Could not open file %s for writing!", fileName.c_str());
            return false;
        }
        if (beforeRename) {
            writer.setBeforeRename(beforeRename);
        }
        writer.visitCloud(cloud);
        // The XML writer reports its own failure.
        return writer.finish();
    }
    PointCloudBinaryWriter writer(fileName);
    if (!writer.isValid()) {
        logOpenError(fileName, writer.error());
        return false;
    }
    if (beforeRename) {
        writer.setBeforeRename(beforeRename);
    }
    writer.visitCloud(cloud);
    if (!writer.close()) {
        logWriteError(fileName, writer.error());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- input

PointCloudInputStream::PointCloudInputStream(const std::string& fileName) : reader(createReader(fileName))
{
    if (reader) {
        reader->header(header);
        remaining = header.numPoints;
    }
}

PointCloudInputStream::~PointCloudInputStream() = default;

bool PointCloudInputStream::atEnd() const
{
    return !reader || !reader->isValid() || remaining == 0;
}

bool PointCloudInputStream::readSample(PointSample& sample)
{
    if (atEnd()) {
        return false;
    }
    sample.accept(*reader);
    --remaining;
    if (!reader->lastSampleComplete()) {
        // Nothing after a missing or broken record can be trusted.
        remaining = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- output

PointCloudOutputStream::PointCloudOutputStream(const std::string& fileName_, const PointCloud& templateCloud)
    : fileName(fileName_)
{
    if (pointCloudFileKind(fileName) == POINT_CLOUD_FILE_XML) {
        logMessage(LOG_ERROR, 6, "Point cloud streams write binary files only: %s", fileName.c_str());
        return;
    }
    writer.reset(new PointCloudBinaryWriter(fileName));
    if (!writer->isValid()) {
        logOpenError(fileName, writer->error());
        writer.reset();
        return;
    }
    templateCloud.fillHeader(header);
    header.valid = true;
    writer->header(header);
}

PointCloudOutputStream::~PointCloudOutputStream() = default;

bool PointCloudOutputStream::writeSample(PointSample& sample)
{
    if (!writer || finished || !header.valid) {
        return false;
    }
    if (written == UINT32_MAX) {
        logMessage(LOG_ERROR, 6, "Point cloud file %s cannot count more than %u samples", fileName.c_str(),
                   unsigned(UINT32_MAX));
        return false;
    }
    sample.accept(*writer);
    box.extend(sample.position);
    ++written;
    return true;
}

void PointCloudOutputStream::setBeforeRename(std::function<bool(int descriptor)> check)
{
    if (writer) {
        writer->setBeforeRename(std::move(check));
    }
}

bool PointCloudOutputStream::finish()
{
    if (finished) {
        return finishResult;
    }
    finished = true;
    if (!writer) {
        finishResult = false;
        return finishResult;
    }
    header.numPoints = written;
    setHeaderBounds(header, box);
    writer->rewind();
    writer->header(header);
    finishResult = writer->close();
    const int error = writer->error();
    writer.reset();
    if (!finishResult) {
        logWriteError(fileName, error);
    }
    return finishResult;
}

} // namespace zr
