/*
 * Converts pasted blocks of colour, grey, mask or multi-component data into one 8-bit RGB buffer
 * and shows it as a texture on a quad filling an OpenGL window. The notify overloads write pixels
 * under the mutex and raise the dirty flag; refresh, on the thread where the GL context is
 * current, finds the flag, uploads the buffer under the same mutex and redraws. Stop requests
 * travel the other way, from the Esc key or close button to io->abort(). Without a window,
 * conversion and copyPixels still work, but refresh aborts a run that is still going.
 */
#include "app/globserver.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/renderio.h"

#include <GLFW/glfw3.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

constexpr int32_t RANDOM_SEED = 46101;
// Equals the initial width and height of the buffer, so the window opens at one pixel per buffer
// pixel.
constexpr int32_t DEFAULT_SIZE = 256;

uint8_t greyByte(float value)
{
    // NaN fails both comparisons and ends at 0.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    // The cast truncates: 0.5 gives 127.5 and so 127, and 255 needs an input of 1 or more.
    return uint8_t(clamped * 255.0f);
}

std::string glfwErrorText()
{
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown error";
}

} // namespace

GLObserver::GLObserver(RenderIOInterface* io_, float gamma_, bool openWindow)
    : random(RANDOM_SEED), mutex(createMutex(true, true)), io(io_), gamma(gamma_)
{
    // Allocated before the early returns below, so that notify has a buffer even when no window
    // opens.
    pixels.assign(size_t(width) * size_t(height) * 3, 0);
    if (!openWindow) {
        return;
    }
    if (!glfwInit()) {
        error = glfwErrorText();
        return;
    }
    glfwWindowHint(GLFW_DEPTH_BITS, 32);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    window = glfwCreateWindow(DEFAULT_SIZE, DEFAULT_SIZE, "Gravenor Quarn", nullptr, nullptr);
    if (!window) {
        // The text is copied before glfwTerminate, which invalidates GLFW's description string.
        error = glfwErrorText();
        glfwTerminate();
        return;
    }
    // The GL calls below, and those of refresh later, need this context current on the calling
    // thread.
    glfwMakeContextCurrent(window);

    GLuint name = 0;
    glGenTextures(1, &name);
    checkGL("glGenTextures");
    texture = name;
    glEnable(GL_TEXTURE_2D);
    checkGL("glEnable GL_TEXTURE_2D");
    glBindTexture(GL_TEXTURE_2D, texture);
    checkGL("glBindTexture");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    checkGL("glTexParameteri GL_TEXTURE_MAG_FILTER");
    // The default minifying filter expects mipmaps; with level 0 alone uploaded, the texture would
    // be incomplete and not drawn.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    checkGL("glTexParameteri GL_TEXTURE_MIN_FILTER");
    // Rows of the buffer are 3 x width bytes with nothing between them; the
    // default alignment of 4 would read past the buffer's end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // A sticky key stays pressed until it is read, so an Esc tapped and released between two polls
    // still counts.
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    // Swaps do not wait for the display; the wait in refresh sets the pace.
    glfwSwapInterval(0);

    glEnable(GL_DEPTH_TEST);
    checkGL("glEnable GL_DEPTH_TEST");
    glDepthFunc(GL_LEQUAL);
    checkGL("glDepthFunc");
    glDisable(GL_CULL_FACE);
    checkGL("glDisable GL_CULL_FACE");
}

GLObserver::~GLObserver()
{
    // A failed window creation has already terminated GLFW, and a preview without a window never
    // started it.
    if (window) {
        glfwTerminate();
    }
}

void GLObserver::checkGL(const char* label)
{
    // Several error flags can be pending, and glGetError returns and clears one per call.
    for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
        const GLubyte* text = gluErrorString(code);
        logMessage(LOG_ERROR, 6, "GL Failure in function %s. Message: %s", label,
            text ? reinterpret_cast<const char*>(text) : "unknown error");
    }
}

// Maxima are exclusive. At width 256, columns 250 to 300 become 250 to 256, while 300 to 320
// become 300 to 256, which is marked invalid and skips the paste.
Region GLObserver::clip(const Region& region) const
{
    Region r;
    r.minX = std::max(region.minX, 0);
    r.minY = std::max(region.minY, 0);
    r.maxX = std::min(region.maxX, width);
    r.maxY = std::min(region.maxY, height);
    r.valid = r.minX < r.maxX && r.minY < r.maxY;
    return r;
}

// The caller holds the mutex, since `random` is shared by the pasting threads. With gamma 2, a
// component of 0.25 becomes 0.5 before quantizing; alpha reaches the quantizer but is not stored.
void GLObserver::storeColor(uint8_t* out, float r, float g, float b, float a)
{
    const float inverse = 1.0f / gamma;
    Color c(std::pow(r, inverse), std::pow(g, inverse), std::pow(b, inverse), a);
    quantizeColor(c, random, true);
    out[0] = uint8_t(c.r);
    out[1] = uint8_t(c.g);
    out[2] = uint8_t(c.b);
}

void GLObserver::notify(const Region& region, const Color* data, int32_t stride, const std::string&)
{
    ScopedLock lock(mutex.get());
    const Region r = clip(region);
    for (int32_t y = r.minY; r.valid && y < r.maxY; ++y) {
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            // `data` starts at the corner of the unclipped region, so offsets are taken from
            // `region`, not `r`: with region.minX at -2, the first column shown reads element 2 of
            // its row.
            const Color& c = data[int64_t(y - region.minY) * stride + (x - region.minX)];
            storeColor(&pixels[(size_t(y) * size_t(width) + size_t(x)) * 3], c.r, c.g, c.b, c.a);
        }
    }
    dirty = true;
}

// Grey values go in linearly, without the gamma and dither that colours get.
void GLObserver::notify(const Region& region, const float* data, int32_t stride, const std::string&)
{
    ScopedLock lock(mutex.get());
    const Region r = clip(region);
    for (int32_t y = r.minY; r.valid && y < r.maxY; ++y) {
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            const uint8_t v = greyByte(data[int64_t(y - region.minY) * stride + (x - region.minX)]);
            uint8_t* out = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            out[0] = out[1] = out[2] = v;
        }
    }
    dirty = true;
}

void GLObserver::notify(const Region& region, const bool* data, int32_t stride, const std::string&)
{
    ScopedLock lock(mutex.get());
    const Region r = clip(region);
    // Read as bytes because a bool holding anything but 0 or 1 has no defined value.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    for (int32_t y = r.minY; r.valid && y < r.maxY; ++y) {
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            // Only the byte 1 is white: a bool layer may hold other bytes.
            const uint8_t v = bytes[int64_t(y - region.minY) * stride + (x - region.minX)] == 1 ? 255 : 0;
            uint8_t* out = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            out[0] = out[1] = out[2] = v;
        }
    }
    dirty = true;
}

void GLObserver::notify(const Region& region, const float* data, uint32_t componentCount, int32_t stride,
    const std::string&)
{
    ScopedLock lock(mutex.get());
    const Region r = clip(region);
    for (int32_t y = r.minY; r.valid && y < r.maxY; ++y) {
        for (int32_t x = r.minX; x < r.maxX; ++x) {
            // The stride counts pixels, not floats: with 4 components and a stride of 100, the
            // pixel 2 across and 1 down starts at float (100 + 2) * 4 = 408. Components after the
            // third are not shown.
            const float* p = data + (int64_t(y - region.minY) * stride + (x - region.minX)) * componentCount;
            // Components the layer lacks show as 0.
            const float red = componentCount > 0 ? p[0] : 0.0f;
            const float green = componentCount > 1 ? p[1] : 0.0f;
            const float blue = componentCount > 2 ? p[2] : 0.0f;
            storeColor(&pixels[(size_t(y) * size_t(width) + size_t(x)) * 3], red, green, blue, 1.0f);
        }
    }
    dirty = true;
}

void GLObserver::setSize(const Vec2<int>& size)
{
    width = std::max(size.x, 0);
    height = std::max(size.y, 0);
    // Kept bytes hold their flat offsets, not their pixel positions: going from width 256 to 128,
    // the old row 0 fills rows 0 and 1. A zero dimension empties the buffer, and clip then rejects
    // every region.
    pixels.resize(size_t(width) * size_t(height) * 3, 0);
    if (window && width > 0 && height > 0) {
        glfwSetWindowSize(window, width, height);
    }
}

std::vector<uint8_t> GLObserver::copyPixels() const
{
    ScopedLock lock(mutex.get());
    return pixels;
}

bool GLObserver::refresh()
{
    while (!io->isAborted() && !io->isFinished()) {
        // The null test comes first, so GLFW is never asked about a window that does not exist.
        if (!window || glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS || glfwWindowShouldClose(window)) {
            io->abort();
            return true;
        }
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        // The framebuffer of a minimized window can have height 0.
        glViewport(0, 0, framebufferWidth, std::max(framebufferHeight, 1));
        checkGL("glViewport");
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        checkGL("glClearColor");
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        checkGL("glClear");
        if (dirty) {
            updateTexture();
        }
        drawQuad();
        // Events gathered here are acted on at the head of the next round, after the wait.
        glfwPollEvents();
        glfwSwapBuffers(window);
        // The redraw's cadence, cut short when the work ends.
        io->waitForFinish(0.25f);
    }
    return true;
}

bool GLObserver::pollAbort()
{
    if (io->isAborted()) {
        return true;
    }
    if (window) {
        // Key and close states change only while events are processed, so polling precedes the
        // tests below.
        glfwPollEvents();
    }
    if (!window || glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS || glfwWindowShouldClose(window)) {
        io->abort();
        return true;
    }
    return false;
}

void GLObserver::updateTexture()
{
    ScopedLock lock(mutex.get());
    // Cleared under the lock, before the upload: a paste that waits for the lock raises the flag
    // again afterwards and is picked up by the next round.
    dirty = false;
    if (io->isAborted() || width == 0 || height == 0) {
        return;
    }
    // Respecifies the whole texture, so a changed size needs no other step. The pixels are copied
    // before the call returns, and the lock can then be released.
    glTexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    checkGL("glTexImage2D");
}

void GLObserver::drawQuad()
{
    glMatrixMode(GL_PROJECTION);
    checkGL("glMatrixMode");
    glLoadIdentity();
    checkGL("glLoadIndentity");
    // Maps the unit square onto the whole viewport, so the quad fills the window and the texture
    // stretches if their sizes differ.
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    checkGL("gluOrtho2D");
    glMatrixMode(GL_MODELVIEW);
    checkGL("glMatrixMode");
    glLoadIdentity();
    checkGL("glLoadIdentity");
    // The texture is multiplied by the current colour; white leaves it unchanged.
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    // Texture row 0 lies at the bottom edge, so row 0 of the buffer is the lowest on screen.
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, 1.0f, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(0.0f, 1.0f, 0.0f);
    glEnd();
    // Errors may not be queried between glBegin and glEnd, so one check covers the whole quad.
    checkGL("glEnd");
}

LayerObserver* createPreviewObserver(RenderIOInterface* io, float gamma)
{
    auto* observer = new GLObserver(io, gamma);
    if (observer->isOpen()) {
        return observer;
    }
    // openError returns a reference into the observer, so the warning is logged before the delete.
    logMessage(LOG_WARNING, 6, "Preview window could not be opened (%s), rendering without preview",
        observer->openError().c_str());
    delete observer;
    return new NullObserver();
}

} // namespace zr
