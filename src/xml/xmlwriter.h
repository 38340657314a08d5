// One libxml2 text writer on one output file, with the document started and
// indentation by one tab per level. The file appears under its name only
// when finish() finds every call of the writer succeeded.
#pragma once

#include <libxml/xmlwriter.h>

#include <functional>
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
    // failure). Throws std::bad_alloc, the file removed, when memory runs
    // out. Used on the thread that made it.
    XMLWriter(const std::string& path, const std::string& encoding);
    // A writer into `text` (emptied first), which must outlive it: the same
    // document, no file. Throws std::bad_alloc when memory runs out.
    XMLWriter(std::string& text, const std::string& encoding);
    // Releases the text writer when finish has not done so, and removes
    // what was written: an earlier file of the name stays as it was. Leaves
    // errno as it was, so that a caller may still report the reason.
    ~XMLWriter();

    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // True once the text writer exists.
    bool isOk() const { return ok; }

    // The writes. Each call's result counts: the first that fails is kept
    // for finish, which then removes the file, and every later call does
    // nothing. One that fails because memory ran out (the library's
    // XML_ERR_NO_MEMORY, or ENOMEM) throws std::bad_alloc; the file goes
    // when the writer does. Nothing happens without a text writer or after
    // finish.
    void startElement(const char* name);
    void endElement();
    void writeElement(const char* name, const char* text);
    void writeAttribute(const char* name, const char* value);
    // `text` as it is, unescaped.
    void writeRaw(const char* text);
    void endDocument();

    // Flushes and closes the file and, when `keep` and nothing failed, puts
    // it under its name; otherwise it is removed. Returns false, after
    // logging "Error writing xml file %s" and "Could not write <path>:
    // <reason>", when anything failed on the way: the document start, a
    // write, the flush, the close (a full disk shows only there) or the
    // rename. The reason is the system's text for the errno of the call that
    // failed, else the library's message. errno is then that call's error,
    // or 0 when it set none. Throws std::bad_alloc, the file removed and
    // nothing logged, when memory ran out. Also false for a writer that
    // could not be created, and without `keep`. Later calls return the first
    // result.
    bool finish(bool keep = true);

    // A step of the file's commit, before its rename
    // (OutputFile::setBeforeRename); nothing without a file.
    void setBeforeRename(std::function<bool(int descriptor)> check);

private:
    struct Output;
    // Starts the document on the output set up by a constructor.
    void start(const std::string& encoding);
    // The first call of the writer that failed. Fixed in size: it is taken
    // also when memory has run out.
    struct Failure {
        bool failed = false;
        int error = 0;          // errno right after it, 0 when it set none
        int code = 0;           // the library's error code, 0 when it raised none
        char message[256] = {}; // the library's message
    };

    // Runs one call of the text writer unless one failed before, and keeps
    // its failure.
    template <class Call>
    void call(Call&& run);
    // Keeps the first failure: errno and the library's error raised by the
    // call that just failed.
    void noteFailure(int error);
    // True when the failure kept is memory running out.
    bool ranOutOfMemory() const;
    // The text of the failure kept, never empty.
    std::string failureReason() const;
    // Frees the text writer (which closes the file) and stops taking the
    // library's messages.
    void release();

    xmlTextWriterPtr textWriter = nullptr;
    bool ok = false;
    std::string path;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<Output> output; // outlives textWriter, which writes to it
    Failure failure;
    bool takingMessages = false;
    bool finished = false;
    bool finishResult = false;
};

} // namespace zr
