/*
 * Routes libjpeg's error and warning callbacks to the log. The driving function installs the
 * manager, then calls setjmp on its jump buffer before the first library call that can fail.
 */
#include "imageio/jpegerror.h"

#include "platform/log.h"

#include <cerrno>

#include <jerror.h>

namespace zr {

void jpegWriterErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    // errno is read before formatting and logging, which may overwrite it.
    manager->error = errno;
    manager->outOfMemory = errno == ENOMEM && info->err->msg_code == JERR_OUT_OF_MEMORY;
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    logMessage(LOG_ERROR, 6, "%s", text);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void jpegWriterOutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    logMessage(LOG_WARNING, 6, "%s", text);
}

jpeg_error_mgr* setupJpegErrorManager(JpegErrorManager& manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    // jpeg_std_error fills in the whole table, so the hooks must be set after it.
    err->error_exit = jpegWriterErrorExit;
    err->output_message = jpegWriterOutputMessage;
    return err;
}

} // namespace zr
