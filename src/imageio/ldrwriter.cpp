#include "imageio/ldrwriter.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <jerror.h>

#include "imageio/jpegerror.h"
#include "platform/outputfile.h"
#include "platform/log.h"
#include "platform/random.h"

namespace zr {

namespace {

constexpr int32_t TGA_BAND = 16;
constexpr int32_t JPEG_BAND = 10;

// What the JPEG band loop works on; everything with a destructor lives in
// the caller, outside the function that holds the jump point.
struct JpegJob {
    FILE* file;
    LayerT<Color>* layer;
    const ColorCorrectionInterface* correction;
    RandomGenerator* rng;
    bool dither;
    std::vector<Color>* colors;
    uint8_t* bytes;
    JSAMPROW* rows;
    // The errno of a write of the file that failed, else 0.
    int writeError;
};

// Drives the compressor. Holds no C++ object with a destructor, since a
// library error leaves through longjmp; the jump path destroys the codec and
// the caller closes the file.
bool compressJpeg(JpegJob& job) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = setupJpegErrorManager(errors);
    if (setjmp(errors.jump)) {
        if (errors.pub.msg_code == JERR_FILE_WRITE)
            job.writeError = errors.error;
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, job.file);
    const int32_t width = int32_t(job.layer->getWidth());
    const int32_t height = int32_t(job.layer->getHeight());
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int32_t y0 = 0; y0 < height; y0 += JPEG_BAND) {
        const int32_t n = std::min(y0 + JPEG_BAND, height) - y0;
        // The n topmost rows not yet written.
        const Region band(0, height - y0 - n, width, height - y0, true);
        job.colors->resize(size_t(n) * width);
        job.layer->readRegion(band, job.colors->data(), width);
        job.correction->correctInPlace(*job.colors);
        uint8_t* out = job.bytes;
        for (Color& c : *job.colors) {
            quantizeColor(c, *job.rng, job.dither);
            *out++ = uint8_t(c.r);
            *out++ = uint8_t(c.g);
            *out++ = uint8_t(c.b);
        }
        // Scanline k of the band (k = 0 at the top) is byte row n - 1 - k.
        for (int32_t k = 0; k < n; ++k)
            job.rows[k] = job.bytes + size_t(n - 1 - k) * width * 3;
        jpeg_write_scanlines(&cinfo, job.rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool writeTGA(const std::string& path, LayerT<Color>& colorLayer, bool alpha,
              const ColorCorrectionSettings& correction, bool dither) {
    const uint32_t width = colorLayer.getWidth();
    const uint32_t height = colorLayer.getHeight();
    if (width > 65535 || height > 65535) {
        logMessage(LOG_ERROR, 3, "Cannot write tga file %s: %u x %u pixels exceed the format's 65535",
                   path.c_str(), width, height);
        return false;
    }
    // Removes the file on every way out but the commit at the end.
    OutputFile output(path);
    FILE* file = output.takeStream();
    if (!file) {
        const int error = errno;
        logMessage(LOG_ERROR, 3, "Could not open output file: %s", path.c_str());
        logWriteFailure(3, path, error);
        return false;
    }
    uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                          uint8_t(alpha ? 32 : 24), uint8_t(alpha ? 8 : 0)};
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    // The errno of the call that failed, saved at once.
    int error = ok ? 0 : errno;

    std::unique_ptr<ColorCorrectionInterface> cc(makeColorCorrection(correction));
    RandomGenerator rng(LDR_DITHER_SEED);
    const size_t bytesPerPixel = alpha ? 4 : 3;
    std::vector<Color> band(size_t(TGA_BAND) * width);
    std::vector<uint8_t> row(width * bytesPerPixel);
    for (uint32_t y = 0; y < height && ok; ++y) {
        if (y % TGA_BAND == 0) {
            const Region region(0, int32_t(y), int32_t(width),
                                int32_t(std::min<uint32_t>(y + TGA_BAND, height)), true);
            band.resize(size_t(region.height()) * width);
            colorLayer.readRegion(region, band.data(), int32_t(width));
            cc->correctInPlace(band);
        }
        const Color* src = band.data() + size_t(y % TGA_BAND) * width;
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < width; ++x) {
            Color c = src[x];
            quantizeColor(c, rng, dither);
            *out++ = uint8_t(c.b);
            *out++ = uint8_t(c.g);
            *out++ = uint8_t(c.r);
            if (alpha)
                *out++ = uint8_t(c.a);
        }
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
        if (!ok)
            error = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !output.commit()) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        logMessage(LOG_ERROR, 3, "Error writing tga file %s", path.c_str());
        logWriteFailure(3, path, error);
    }
    return ok;
}

bool writeJPEG(const std::string& path, LayerT<Color>& colorLayer, bool,
               const ColorCorrectionSettings& correction, bool dither) {
    OutputFile output(path);
    FILE* file = output.takeStream();
    if (!file) {
        const int error = errno;
        logMessage(LOG_ERROR, 3, "JPEGWriter: Could not open output file: %s", path.c_str());
        logWriteFailure(3, path, error);
        return false;
    }
    const size_t width = colorLayer.getWidth();
    std::vector<Color> colors;
    colors.reserve(size_t(JPEG_BAND) * width);
    std::vector<uint8_t> bytes(size_t(JPEG_BAND) * width * 3);
    std::vector<JSAMPROW> rows(JPEG_BAND);
    std::unique_ptr<ColorCorrectionInterface> cc(makeColorCorrection(correction));
    RandomGenerator rng(LDR_DITHER_SEED);
    JpegJob job{file, &colorLayer, cc.get(), &rng, dither, &colors, bytes.data(), rows.data(), 0};
    bool ok = compressJpeg(job);
    // The library's own line names neither the file nor the reason.
    logWriteFailure(6, path, job.writeError);
    if (std::fclose(file) != 0 || (ok && !output.commit())) {
        if (ok)
            logMessage(LOG_ERROR, 6, "Error writing jpeg file %s", path.c_str());
        ok = false;
    }
    return ok;
}

} // namespace zr
