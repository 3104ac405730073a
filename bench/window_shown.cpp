// Starts a program under X and prints how long its first top-level window took to be mapped
// and then painted, then leaves the program running (its pid is printed for the caller).
//
//   bench_window_shown PROGRAM [ARGS...]
// prints: "pid PID" "window 0xID X Y W H" "mapped_ms T" "painted_ms T"
//
// Mapped: the MapNotify of a top-level window of the child's (no window manager runs under
// Xvfb, so top-level windows are children of the root). Painted: an 8x8 block in the window's
// top-left margin differs from what the screen showed there before the program started.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr auto Limit = std::chrono::seconds(10);
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int Block = 8;

// A block of the drawable's pixels at (x, y), empty when it cannot be read (not viewable yet).
std::vector<unsigned long> BlockAt(Display* display, Drawable drawable, int x, int y) {
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, drawable, x, y, Block, Block, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    for (int j = 0; j < Block; ++j) {
        for (int i = 0; i < Block; ++i) {
            pixels.push_back(XGetPixel(image, i, j));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// A window that is not viewable yet makes XGetImage fail: that is an answer, not a fault.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bench_window_shown: no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const int screenW = DisplayWidth(display, DefaultScreen(display));
    const int screenH = DisplayHeight(display, DefaultScreen(display));

    XSetErrorHandler(IgnoreErrors);
    // The screen before the program runs, to tell its paint from what was there.
    XImage* screen = XGetImage(display, root, 0, 0, static_cast<unsigned>(screenW),
                               static_cast<unsigned>(screenH), AllPlanes, ZPixmap);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "bench_window_shown: cannot start %s\n", argv[1]);
        return 2;
    }
    std::printf("pid %d\n", static_cast<int>(pid));

    Window window = 0;
    XWindowAttributes attributes{};
    double mappedMs = -1;
    while (window == 0 && Clock::now() - start < Limit) {
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.event != root) {
            continue;
        }
        // Small helper windows do not count: the main window is hundreds of pixels wide.
        if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
            attributes.width >= 200 && attributes.height >= 200) {
            mappedMs = MsSince(start);
            window = event.xmap.window;
        }
    }
    if (window == 0) {
        std::fprintf(stderr, "bench_window_shown: no window within %lld s\n",
                     static_cast<long long>(Limit.count()));
        return 1;
    }
    std::printf("window 0x%lx %d %d %d %d\n", window, attributes.x, attributes.y, attributes.width,
                attributes.height);
    std::printf("mapped_ms %.1f\n", mappedMs);

    // Inside the window's own margin, which its background paints (a list may be black).
    const int x = 2;
    const int y = 2;
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, x, y, &sx, &sy, &child);
    std::vector<unsigned long> before;
    for (int j = 0; screen != nullptr && j < Block; ++j) {
        for (int i = 0; i < Block; ++i) {
            const int px = sx + i;
            const int py = sy + j;
            const bool inside = px >= 0 && py >= 0 && px < screenW && py < screenH;
            before.push_back(inside ? XGetPixel(screen, px, py) : 0ul);
        }
    }
    double paintedMs = -1;
    while (Clock::now() - start < Limit) {
        const std::vector<unsigned long> now = BlockAt(display, window, x, y);
        if (!now.empty() && now != before) {
            paintedMs = MsSince(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("painted_ms %.1f\n", paintedMs);
    if (screen != nullptr) {
        XDestroyImage(screen);
    }
    XCloseDisplay(display);
    return 0;
}
