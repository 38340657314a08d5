// One libxml2 text writer on one output file, with the document started and
// indentation by one tab per level. The file appears under its name only
// when finish() finds it whole.
#pragma once

#include <libxml/xmlwriter.h>

#include <memory>
#include <string>

namespace zr {

class OutputFile;

class XMLWriter {
public:
    // Opens the file and starts the document declared with `encoding`.
    // "Error creating xml writer" is logged when the file cannot be created,
    // then "Could not write <path>: <reason>" (isOk is then false and errno
    // the reason), "Error starting xml document" when the declaration cannot
    // be written (the writer is used all the same and finish reports the
    // failure).
    XMLWriter(const std::string& path, const std::string& encoding);
    // Releases the text writer when finish has not done so, and removes
    // what was written: an earlier file of the name stays as it was. Leaves
    // errno as it was, so that a caller may still report the reason.
    ~XMLWriter();

    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // The text writer for users that write elements themselves; null when
    // creation failed or after finish.
    xmlTextWriterPtr getTextWriter() const { return textWriter; }
    // True once the text writer exists.
    bool isOk() const { return ok; }

    // Flushes and closes the file and, when `keep` and nothing failed, puts
    // it under its name; otherwise it is removed. Returns false, after
    // logging "Error writing xml file %s", when anything failed on the way:
    // the document start, a write, the flush, the close (a full disk shows
    // only there) or the rename; errno is then that call's error. Also
    // false for a writer that could not be created, and without `keep`.
    // Later calls return the first result.
    bool finish(bool keep = true);

private:
    struct Output;

    xmlTextWriterPtr textWriter = nullptr;
    bool ok = false;
    std::string path;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<Output> output; // outlives textWriter, which writes to it
    bool startFailed = false;
    bool finished = false;
    bool finishResult = false;
};

} // namespace zr
