// The libjpeg error manager shared by the JPEG writer and reader: library
// errors are logged and jump back to the one function that drives the codec;
// warnings are logged and the codec goes on.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zr {

struct JpegErrorManager {
    jpeg_error_mgr pub; // first, so the library's pointer is ours
    std::jmp_buf jump;
    // errno as the library gave up, saved before anything can change it:
    // the reason of a file that could not be read or written.
    int error = 0;
    // The library gave up for want of memory: its own word for that, with
    // errno ENOMEM from the allocation that failed (an ENOMEM alone may be
    // left from an allocation that recovered; the word alone also stands
    // for a size the file claims beyond the library's bound).
    bool outOfMemory = false;
};

// error_exit: saves errno, logs the library's message (error, channel 6) and
// jumps back.
void jpegWriterErrorExit(j_common_ptr info);
// output_message: logs the library's message as a warning on channel 6.
void jpegWriterOutputMessage(j_common_ptr info);

// Installs the standard manager with the two hooks.
jpeg_error_mgr* setupJpegErrorManager(JpegErrorManager& manager);

} // namespace zr
