#include "xml/xmlwriter.h"

#include "platform/log.h"
#include "platform/outputfile.h"
#include "xml/xmlallocation.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace zr {

namespace {

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The library's message for the call that failed last on this thread, taken
// instead of printed to the standard error while a writer lives there. A
// fixed buffer: it is filled inside the library, where nothing may throw,
// also when memory has run out.
struct LibraryError {
    int code = 0;
    char message[256] = {};
};

thread_local LibraryError t_libraryError;
thread_local int t_writers = 0;
thread_local xmlStructuredErrorFunc t_previousHandler = nullptr;
thread_local void* t_previousContext = nullptr;

void takeMessage(void*, xmlErrorPtr error)
{
    if (!error || t_libraryError.code != 0)
        return;
    t_libraryError.code = error->code != 0 ? error->code : -1;
    const char* message = error->message ? error->message : "";
    size_t length = strnlen(message, sizeof(t_libraryError.message) - 1);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r'))
        --length;
    std::memcpy(t_libraryError.message, message, length);
    t_libraryError.message[length] = '\0';
}

void startTakingMessages()
{
    if (t_writers++ == 0) {
        t_previousHandler = xmlStructuredError;
        t_previousContext = xmlStructuredErrorContext;
        xmlSetStructuredErrorFunc(nullptr, &takeMessage);
    }
    t_libraryError = LibraryError();
}

void stopTakingMessages()
{
    if (--t_writers == 0)
        xmlSetStructuredErrorFunc(t_previousContext, t_previousHandler);
}

} // namespace

// The file behind the text writer. libxml2's own file output reports success
// on a full disk, so the writes and the close go through here and the first
// failure is remembered.
struct XMLWriter::Output {
    std::FILE* file = nullptr;
    // The text written, for a writer into memory (no file then).
    std::string* text = nullptr;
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
        if (self->text && !self->failed) {
            // Memory that runs out throws through the library's C frames
            // no further: it fails the write, and the writer throws once
            // the call has returned.
            try {
                self->text->append(buffer, size_t(length > 0 ? length : 0));
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                self->fail();
                return -1;
            }
            return length;
        }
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

template <class Call>
void XMLWriter::call(Call&& run)
{
    if (!textWriter || failure.failed)
        return;
    errno = 0;
    const unsigned long allocationFailures = xmlAllocationFailures();
    const int result = run();
    // The library goes on past some allocations that failed, and reports
    // success for what it wrote without them.
    if (xmlAllocationFailures() != allocationFailures)
        noteFailure(ENOMEM);
    else if (result < 0)
        noteFailure(errno);
    if (ranOutOfMemory())
        throw std::bad_alloc();
}

XMLWriter::XMLWriter(const std::string& path_, const std::string& encoding)
    : path(path_), output(new Output)
{
    watchXMLAllocations();
    file = std::make_unique<OutputFile>(path);
    output->file = file->takeStream();
    if (!output->file)
        output->error = errno;
    start(encoding);
}

XMLWriter::XMLWriter(std::string& text, const std::string& encoding)
    : path("memory"), output(new Output)
{
    text.clear();
    output->text = &text;
    start(encoding);
}

void XMLWriter::start(const std::string& encoding)
{
    ok = false;
    watchXMLAllocations();
    startTakingMessages();
    takingMessages = true;
    if (output->file || output->text) {
        errno = 0;
        const unsigned long allocationFailures = xmlAllocationFailures();
        xmlOutputBufferPtr buffer =
            xmlOutputBufferCreateIO(&Output::write, &Output::close, output.get(), nullptr);
        if (!buffer) {
            noteFailure(xmlAllocationFailures() != allocationFailures ? ENOMEM : errno);
            Output::close(output.get());
        } else {
            errno = 0;
            textWriter = xmlNewTextWriter(buffer);
            if (!textWriter) {
                noteFailure(xmlAllocationFailures() != allocationFailures ? ENOMEM : errno);
                xmlOutputBufferClose(buffer); // closes the file too
            }
        }
    }
    if (!textWriter) {
        if (ranOutOfMemory()) {
            release();
            throw std::bad_alloc();
        }
        if (output->error == 0)
            output->error = failure.error;
        logMessage(LOG_ERROR, 6, "Error creating xml writer");
        if (output->error != 0)
            logWriteFailure(6, path, output->error);
        else
            logWriteFailureReason(6, path, failureReason().c_str());
        errno = output->error;
        release();
        return;
    }
    ok = true;
    // A constructor that throws runs no destructor: the text writer is
    // released here.
    try {
        call([&] { return xmlTextWriterStartDocument(textWriter, nullptr, encoding.c_str(), nullptr); });
        if (failure.failed) {
            logMessage(LOG_ERROR, 6, "Error starting xml document");
            return;
        }
        call([&] { return xmlTextWriterSetIndent(textWriter, 1); });
        call([&] { return xmlTextWriterSetIndentString(textWriter, xmlText("\t")); });
    } catch (...) {
        release();
        throw;
    }
}

XMLWriter::~XMLWriter()
{
    const int saved = errno;
    release();
    // The file removes what was written.
    file.reset();
    errno = saved;
}

void XMLWriter::release()
{
    if (textWriter) {
        xmlFreeTextWriter(textWriter); // closes the file through Output::close
        textWriter = nullptr;
    }
    if (takingMessages) {
        takingMessages = false;
        stopTakingMessages();
    }
}

void XMLWriter::noteFailure(int error)
{
    if (failure.failed)
        return;
    failure.failed = true;
    failure.error = error;
    failure.code = t_libraryError.code;
    std::memcpy(failure.message, t_libraryError.message, sizeof(failure.message));
    t_libraryError = LibraryError();
}

bool XMLWriter::ranOutOfMemory() const
{
    return output->error == ENOMEM ||
           (failure.failed && (failure.code == XML_ERR_NO_MEMORY || failure.error == ENOMEM));
}

std::string XMLWriter::failureReason() const
{
    char buffer[256];
    if (output->error != 0)
        return describeWriteError(output->error, buffer, sizeof(buffer));
    if (failure.message[0] != '\0')
        return failure.message;
    if (failure.error != 0)
        return describeWriteError(failure.error, buffer, sizeof(buffer));
    return "the XML library gave no reason";
}

void XMLWriter::startElement(const char* name)
{
    call([&] { return xmlTextWriterStartElement(textWriter, xmlText(name)); });
}

void XMLWriter::endElement()
{
    call([&] { return xmlTextWriterEndElement(textWriter); });
}

void XMLWriter::writeElement(const char* name, const char* text)
{
    call([&] { return xmlTextWriterWriteElement(textWriter, xmlText(name), xmlText(text)); });
}

void XMLWriter::writeAttribute(const char* name, const char* value)
{
    call([&] { return xmlTextWriterWriteAttribute(textWriter, xmlText(name), xmlText(value)); });
}

void XMLWriter::writeRaw(const char* text)
{
    call([&] { return xmlTextWriterWriteRaw(textWriter, xmlText(text)); });
}

void XMLWriter::endDocument()
{
    call([&] { return xmlTextWriterEndDocument(textWriter); });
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
    call([&] { return xmlTextWriterFlush(textWriter); });
    release();
    bool written = !failure.failed && !output->failed;
    if (!file) {
        // Written into memory: nothing to commit.
    } else if (written && keep) {
        written = file->commit();
        if (!written)
            output->fail();
    } else {
        file->discard();
    }
    finishResult = written && keep;
    if (!written) {
        if (ranOutOfMemory())
            throw std::bad_alloc();
        logMessage(LOG_ERROR, 6, "Error writing xml file %s", path.c_str());
        logWriteFailureReason(6, path, failureReason().c_str());
        errno = output->error != 0 ? output->error : failure.error;
    }
    return finishResult;
}

void XMLWriter::setBeforeRename(std::function<bool(int descriptor)> check)
{
    if (file) {
        file->setBeforeRename(std::move(check));
    }
}

} // namespace zr
