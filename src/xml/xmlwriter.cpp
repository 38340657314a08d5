#include "xml/xmlwriter.h"

#include "platform/log.h"
#include "platform/outputfile.h"

#include <cerrno>
#include <cstdio>

namespace zr {

// The file behind the text writer. libxml2's own file output reports success
// on a full disk, so the writes and the close go through here and the first
// failure is remembered.
struct XMLWriter::Output {
    std::FILE* file = nullptr;
    bool failed = false;
    // The errno of the first call that failed, saved at once: libxml2 and
    // the log may change errno before the failure is reported.
    int error = 0;

    void fail()
    {
        if (error == 0)
            error = errno;
        failed = true;
    }

    static int write(void* context, const char* buffer, int length)
    {
        Output* self = static_cast<Output*>(context);
        if (self->failed || !self->file)
            return -1;
        if (length > 0 && std::fwrite(buffer, 1, size_t(length), self->file) != size_t(length)) {
            self->fail();
            return -1;
        }
        return length;
    }

    static int close(void* context)
    {
        Output* self = static_cast<Output*>(context);
        if (self->file) {
            if (std::fclose(self->file) != 0)
                self->fail();
            self->file = nullptr;
        }
        return self->failed ? -1 : 0;
    }
};

XMLWriter::XMLWriter(const std::string& path_, const std::string& encoding)
    : path(path_), output(new Output)
{
    ok = false;
    file = std::make_unique<OutputFile>(path);
    output->file = file->takeStream();
    if (!output->file) {
        output->error = errno;
    } else {
        xmlOutputBufferPtr buffer =
            xmlOutputBufferCreateIO(&Output::write, &Output::close, output.get(), nullptr);
        if (!buffer) {
            output->error = errno;
            Output::close(output.get());
        } else {
            textWriter = xmlNewTextWriter(buffer);
            if (!textWriter) {
                output->error = errno;
                xmlOutputBufferClose(buffer); // closes the file too
            }
        }
    }
    if (!textWriter) {
        logMessage(LOG_ERROR, 6, "Error creating xml writer");
        logWriteFailure(6, path, output->error);
        errno = output->error;
        return;
    }
    if (xmlTextWriterStartDocument(textWriter, nullptr, encoding.c_str(), nullptr) < 0) {
        logMessage(LOG_ERROR, 6, "Error starting xml document");
        startFailed = true;
    }
    xmlTextWriterSetIndent(textWriter, 1);
    xmlTextWriterSetIndentString(textWriter, BAD_CAST "\t");
    ok = true;
}

XMLWriter::~XMLWriter()
{
    const int saved = errno;
    if (textWriter) {
        xmlFreeTextWriter(textWriter);
        textWriter = nullptr;
    }
    // The file removes what was written.
    file.reset();
    errno = saved;
}

bool XMLWriter::finish(bool keep)
{
    if (finished)
        return finishResult;
    finished = true;
    if (!textWriter) {
        finishResult = false;
        return finishResult;
    }
    const bool flushed = xmlTextWriterFlush(textWriter) >= 0;
    xmlFreeTextWriter(textWriter); // closes the file through Output::close
    textWriter = nullptr;
    bool written = flushed && !startFailed && !output->failed;
    if (written && keep) {
        written = file->commit();
        if (!written)
            output->fail();
    } else {
        file->discard();
    }
    if (!written) {
        logMessage(LOG_ERROR, 6, "Error writing xml file %s", path.c_str());
        errno = output->error;
    }
    finishResult = written && keep;
    return finishResult;
}

} // namespace zr
