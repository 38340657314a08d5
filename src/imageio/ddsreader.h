// DirectDraw Surface files holding one picture in an S3TC block encoding
// (DXT1 to DXT5); only the top mip level is read.
#pragma once

#include <istream>

#include "imageio/imagereader.h"

namespace zr {

// Decodes one 4 x 4 block from the stream into 16 Colors, block row j
// starting j * stride pixels after `out`. Bytes past the end of the stream
// count as zero.
class DXTDecompressor {
public:
    virtual ~DXTDecompressor() = default;
    virtual bool decompressBlock(Color* out, int64_t stride, std::istream& in) = 0;
};

class DXT1Decompressor : public DXTDecompressor {
public:
    bool decompressBlock(Color* out, int64_t stride, std::istream& in) override;
};

class DXT23Decompressor : public DXTDecompressor {
public:
    explicit DXT23Decompressor(bool premultipliedAlpha) : premultiplied(premultipliedAlpha) {}
    bool decompressBlock(Color* out, int64_t stride, std::istream& in) override;

private:
    bool premultiplied;
};

class DXT45Decompressor : public DXTDecompressor {
public:
    explicit DXT45Decompressor(bool premultipliedAlpha) : premultiplied(premultipliedAlpha) {}
    bool decompressBlock(Color* out, int64_t stride, std::istream& in) override;

private:
    bool premultiplied;
};

class DDSReader : public BasicImageReader {
public:
    DDSReader(const std::string& fileName, ImageInfo& info, bool& ok);

    bool isHDR() const override { return false; }
    // Always delivers the whole picture.
    void readPixels(const Vec2<int>& min, const Vec2<int>& max, void* destination,
                    ColorSerializer& serializer) override;

private:
    int32_t format = 0; // 1 to 5: DXT1 to DXT5
};

class DDSFactory : public IRFactory {
public:
    ImageReader* createReader(const std::string& fileName, const std::string& channel0,
                              const std::string& channel1, const std::string& channel2,
                              const std::string& channel3, ImageInfo& info) override;
};

} // namespace zr
