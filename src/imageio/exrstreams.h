// OpenEXR input and output streams over the system's own file layer, so that
// every file the image library touches is opened through FileSystemUtilities.
// Both report failures by throwing the library's exceptions, as its stream
// contract asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfIO.h>

#include "platform/fstream.h"
#include "platform/libraryallocation.h"
#include "platform/outputfile.h"

namespace zr {

// The image library's I/O exception for a file that could not be opened or
// written, carrying the errno of the call that failed, so that the writer's
// catch can log the reason beside the library's text. The library passes
// it on as it is (it may prefix the text).
class EXRFileError : public Iex::IoExc {
public:
    EXRFileError(const std::string& text, const std::string& path_, int error_)
        : Iex::IoExc(text), path(path_), error(error_)
    {
    }

    std::string path;
    int error;
};

class EXROStream : public Imf::OStream {
public:
    // Creates the file under a temporary name beside `path`; throws
    // EXRFileError "Failed to open file: " + path when it cannot.
    explicit EXROStream(const std::string& path);
    // Removes the file unless close() put it in place.
    ~EXROStream() override;

    // Throws EXRFileError "Failed to write to file: " + path on failure.
    void write(const char c[], int n) override;
    // The write position, or all ones when the stream has failed.
    uint64_t tellp() override;
    // Throws Iex::IoExc "Failed to seek in file: " + path on failure.
    void seekp(uint64_t pos) override;

    // Flushes and closes the file and puts it under its name: false, and
    // the file removed, when anything written since the open was lost (the
    // library swallows errors while it finishes a file).
    bool close();
    // The errno of the first call of the file that failed; 0 while none did.
    int error() const { return m_stream.error(); }
    // The output the file goes through: the file its name was resolved to
    // and, once close() put it in place, the file committed.
    const OutputFile& output() const { return *m_stream.outputFile(); }

private:
    zr::ofstream m_stream;
};

// Applies the shared image size limit to the image library (once per process)
// so that it never allocates from an absurd header.
void setExrHeaderLimits();

// The threads the image library's files are opened with: none of its own.
// The first call sets its thread pool to no threads, for good, so that it
// decodes and encodes on the thread that calls it: the program's threads
// all come from its own thread layer, and memory that runs out inside the
// library is seen in the calling thread's errno (platform/libraryallocation.h).
int exrThreads();

// Opens one of the image library's files over `arguments` (a stream, and
// for an output file its header) with exrThreads(); memory that runs out
// inside the library as it opens throws std::bad_alloc (callLibrary).
template <class File, class... Arguments>
std::unique_ptr<File> openExrFile(Arguments&... arguments) {
    return std::unique_ptr<File>(
        callLibrary([&] { return new File(arguments..., exrThreads()); }));
}

class EXRIStream : public Imf::IStream {
public:
    // Throws Iex::IoExc "Failed to open file: " + path when it cannot.
    explicit EXRIStream(const std::string& path);
    // Reads the file open as `descriptor` (owned from now on), named
    // `path` in messages; -1 throws as a file that cannot be opened.
    EXRIStream(const std::string& path, int descriptor);
    ~EXRIStream() override;

    // Reads n bytes; a read that comes up short throws Iex::InputExc, so a
    // truncated file is an error rather than stale bytes. A failed stream
    // stays failed.
    bool read(char c[], int n) override;
    // The read position, or all ones when the stream has failed.
    uint64_t tellg() override;
    // Throws Iex::IoExc "Failed to seek in file: " + path on failure.
    void seekg(uint64_t pos) override;

private:
    zr::ifstream m_stream;
};

} // namespace zr
