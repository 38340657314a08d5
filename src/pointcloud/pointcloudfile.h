// The one way point cloud files are read and written: a file written takes
// the layout its name says (XML when it ends in ".xml", binary otherwise), a
// file read is read in the layout its first bytes show; whole clouds are
// loaded and saved, headers read alone, and samples streamed one by one.
#pragma once

#include "pointcloud/pointcloudheader.h"
#include "scene/boundingbox.h"

#include <functional>
#include <memory>
#include <string>

namespace zr {

class PointCloud;
class PointSample;
class PointCloudFileVisitor;
class PointCloudBinaryWriter;

enum PointCloudFileKind : int {
    POINT_CLOUD_FILE_XML = 0,
    POINT_CLOUD_FILE_BINARY = 1,
};

// The layout a file of this name is written in: XML exactly when the text
// from the name's last "." is ".xml".
int pointCloudFileKind(const std::string& fileName);

// The layout a file is read in: the one its start shows (a binary header,
// or an XML document as beginsPointCloudFile takes it), whatever its name;
// for a file that shows neither (or cannot be opened), the name's.
int pointCloudFileFormat(const std::string& fileName);

// True when `bytes`, the start of a file, are those of a point cloud file:
// a binary header of either byte order, or an XML document (UTF-8 with or
// without a byte-order mark, or UTF-16) whose root element, the first
// element after nothing but white space, the XML declaration, comments,
// processing instructions and a document type declaration, is
// "pointCloud".
bool beginsPointCloudFile(const std::string& bytes);

// How far a file's start is read for its root element: far beyond any
// prolog the program or a person writes.
constexpr size_t POINT_CLOUD_PROLOG_LIMIT = size_t(1) << 20;

// What a file's start shows of it as a point cloud.
struct PointCloudFileStart {
    enum Verdict {
        OTHER,       // no point cloud, a file that cannot be read, or a header
                     // whose type name and type id name no one kind
        CLOUD,       // it begins as beginsPointCloudFile takes it
        LONG_PROLOG, // no root element within POINT_CLOUD_PROLOG_LIMIT bytes
    };
    Verdict verdict = OTHER;
    // The type id of the samples its header names; -1 when the header is
    // cut short before it or, for XML, the document does not parse.
    int64_t typeId = -1;
};

// Reads the file's start, up to its root element, and, for a point cloud,
// the sample kind of its header. An XML header is read by the XML reader,
// which logs why a document does not parse.
PointCloudFileStart readPointCloudFileStart(const std::string& fileName);

// Reads and checks the header alone; returns its valid flag.
bool readPointCloudHeader(const std::string& fileName, PointCloudHeader& header);

// Appends the file's samples to the cloud. False when the file cannot be
// opened or the reader logged an error; samples read before it stay.
bool loadPointCloud(const std::string& fileName, PointCloud& cloud);

// Writes the cloud; false when the file cannot be created or not all of it
// could be written. `beforeRename`, when given, is handed the file written
// whole before it is put under its name, and may refuse it
// (OutputFile::setBeforeRename).
bool savePointCloud(const std::string& fileName, PointCloud& cloud,
    const std::function<bool(int descriptor)>& beforeRename = {});

// Reads a file sample by sample into samples of the file's kind that the
// caller makes.
class PointCloudInputStream {
public:
    explicit PointCloudInputStream(const std::string& fileName);
    ~PointCloudInputStream();
    PointCloudInputStream(const PointCloudInputStream&) = delete;
    PointCloudInputStream& operator=(const PointCloudInputStream&) = delete;

    bool atEnd() const;
    // Fills the sample from the next record; false when none is left or the
    // record is incomplete, which also ends the stream.
    bool readSample(PointSample& sample);

    const PointCloudHeader& getHeader() const { return header; }

private:
    std::unique_ptr<PointCloudFileVisitor> reader;
    PointCloudHeader header;
    uint32_t remaining = 0;
};

// Writes a binary file sample by sample. The header comes from a template
// cloud and is rewritten with the final count and box when the stream is
// finished; only then does the file appear under its name.
class PointCloudOutputStream {
public:
    PointCloudOutputStream(const std::string& fileName, const PointCloud& templateCloud);
    // Removes the file unless finish() put it in place: a stream dropped
    // unfinished leaves an earlier file of the name as it was.
    ~PointCloudOutputStream();
    PointCloudOutputStream(const PointCloudOutputStream&) = delete;
    PointCloudOutputStream& operator=(const PointCloudOutputStream&) = delete;

    // Appends the sample's record; false without an open file, after
    // finish, or beyond the 4294967295 samples a header can count.
    bool writeSample(PointSample& sample);

    // Rewrites the header with the count and box of the written samples,
    // closes the file and puts it under its name; false, after "Error
    // writing point cloud file ...", when not all of it could be written,
    // and for a stream that never opened. Later calls return the first
    // result.
    bool finish();

    // Handed the file written whole before finish() puts it under its name,
    // which it may refuse (OutputFile::setBeforeRename).
    void setBeforeRename(std::function<bool(int descriptor)> check);

    uint32_t getWritten() const { return written; }
    // Whether the file was opened and its header written.
    bool isOpen() const { return writer != nullptr || (finished && finishResult); }

private:
    std::string fileName;
    std::unique_ptr<PointCloudBinaryWriter> writer;
    PointCloudHeader header;
    uint32_t written = 0;
    BoundingBox box;
    bool finished = false;
    bool finishResult = false;
};

} // namespace zr
