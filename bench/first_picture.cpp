// Launch to first picture: the editor opening a movie from its command line
// against `mpv --pause` on the same movie, both whole processes on the same X
// display, in alternating rounds; medians, warm cache, 360p and 1080p.
//
// The movies are a test pattern whose red and blue are at full scale, so
// their pictures are magenta wherever they show, a colour neither program
// draws on its own. The clock runs from fork until lines sampled across the
// screen hold enough magenta pixels; then the process is ended. mpv draws
// through its plain X11 output (under Xvfb its GL outputs find no context).
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/bench_first_picture

#include "BenchUtil.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path patternClip(const char* size) {
    return bench::makeInput(std::string("first_picture_") + size + ".mp4",
                            {"-f", "lavfi", "-i", QString("testsrc2=s=%1:r=30:d=20,lutrgb=r=255:b=255:g=val/3").arg(size),
                             "-f", "lavfi", "-i", "sine=f=440:d=20", "-c:v", "libx264", "-preset", "veryfast", "-g",
                             "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Magenta pixels on every 16th line and every 4th column of the screen.
int magentaSamples(Display* display) {
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    int count = 0;
    for (int y = 8; y < height; y += 16) {
        XImage* line = XGetImage(display, root, 0, y, width, 1, AllPlanes, ZPixmap);
        if (!line) continue;
        for (int x = 0; x < width; x += 4) {
            const unsigned long p = XGetPixel(line, x, 0);
            const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (r > 200 && b > 200 && g < 120) ++count;
        }
        XDestroyImage(line);
    }
    return count;
}

// Milliseconds from launch until the program shows the movie's picture; -1
// when it shows none within 20 s.
double launchToPicture(Display* display, std::vector<std::string> args) {
    // A picture left from the previous round must be gone first.
    while (magentaSamples(display) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (magentaSamples(display) >= 100) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "needs an X display: run under xvfb-run\n");
        return 1;
    }
    const fs::path editor = bench::selfFolder().parent_path() / "src/tessaly";
    // Both start from empty settings of their own, kept between rounds.
    const fs::path config = bench::workDir() / "first_picture_config";
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    for (const char* size : {"640x360", "1920x1080"}) {
        const fs::path clip = patternClip(size);
        bench::warmPageCache(clip);
        const auto m = bench::alternate(bench::kRounds, {
            [&] { return launchToPicture(display, {editor.string(), clip.string()}); },
            [&] {
                return launchToPicture(display, {"/usr/bin/mpv", "--no-config", "--pause", "--vo=x11",
                                                 clip.string()});
            },
        });
        const std::string label = std::string("first picture, ") + size;
        bench::printRatio(label.c_str(), m[0], "mpv", m[1], bench::kRounds, true);
        std::printf("  load average %s\n", qPrintable(bench::loadAverage()));
    }
    XCloseDisplay(display);
    return 0;
}
