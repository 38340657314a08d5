/* Finds the preview window on an X display, reads its pixels and sends it
   Esc or a close request, for the preview test. Plain Xlib: it shares no
   header with the program it watches.

   xwindowprobe size            prints "<width> <height>" of the window
   xwindowprobe grab <file>     writes its pixels, top row first, as RGB bytes
   xwindowprobe escape          presses and releases Esc in it
   xwindowprobe close           asks its window manager protocol to close it

   Exits 0, or 1 when there is no display or no such window. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* TITLE = "Gravenor Quarn";

static Window findWindow(Display* display, Window window)
{
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        const int match = strcmp(name, TITLE) == 0;
        XFree(name);
        if (match) {
            return window;
        }
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            found = findWindow(display, children[i]);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

static int grab(Display* display, Window window, const char* path)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
        AllPlanes, ZPixmap);
    if (!image) {
        return 1;
    }
    FILE* out = fopen(path, "wb");
    if (!out) {
        XDestroyImage(image);
        return 1;
    }
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {(unsigned char)((pixel & image->red_mask) >> 16),
                (unsigned char)((pixel & image->green_mask) >> 8), (unsigned char)(pixel & image->blue_mask)};
            fwrite(rgb, 1, 3, out);
        }
    }
    fclose(out);
    XDestroyImage(image);
    return 0;
}

static void sendKey(Display* display, Window window, int type)
{
    XKeyEvent event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(display, XK_Escape);
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, (XEvent*)&event);
}

static void sendClose(Display* display, Window window)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        return 1;
    }
    const Window window = findWindow(display, DefaultRootWindow(display));
    int status = 0;
    if (!window) {
        status = 1;
    } else if (strcmp(argv[1], "size") == 0) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        printf("%d %d\n", attributes.width, attributes.height);
    } else if (strcmp(argv[1], "grab") == 0 && argc > 2) {
        status = grab(display, window, argv[2]);
    } else if (strcmp(argv[1], "escape") == 0) {
        sendKey(display, window, KeyPress);
        sendKey(display, window, KeyRelease);
    } else if (strcmp(argv[1], "close") == 0) {
        sendClose(display, window);
    } else {
        status = 2;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
