// Start-up of the desktop window, measured from outside, beside a bare GTK +
// WebKitGTK window that loads the same page files (bare_webview), in the same
// run on the same virtual screen:
// - first paint: from starting the program until the screen's framebuffer
//   (Xvfb -fbdir) shows the page's sidebar colour at a point inside the
//   window (the colour the reference window settles on, unless given);
// - memory: the PSS of the program and all its processes (the web view's
//   helpers) after 5 s idle.
// The first start of each is a cold one and is reported apart; the others
// alternate between the two programs. The bare window runs with WebKit's
// compositing turned off by its environment variable; the desktop with its
// own acceleration policy ("own", the default) or with the same variable
// ("off").
//
//   startup_bench [--runs N] [--page DIR] [--colour RRGGBB] [--desktop-compositing own|off]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/window_fitting.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "support/framebuffer_pixel.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using orvane::testing::FramebufferPixel;
using orvane::testing::ScreenSize;

constexpr ScreenSize kScreen{1280, 720};

// The proportional set size of a process and all its descendants, in bytes.
std::uint64_t treePss(pid_t root) {
  std::vector<pid_t> pids = orvane::platform::descendants(root);
  pids.push_back(root);
  std::uint64_t total = 0;
  for (const pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:" && rollup >> kilobytes >> unit) {
        total += kilobytes * 1024;
        break;
      }
      rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
  }
  return total;
}

struct Program {
  Program(std::string name, std::vector<std::string> argv, std::vector<std::string> env)
      : name(std::move(name)), argv(std::move(argv)), env(std::move(env)) {}

  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<double> firstPaintMs;
  std::optional<double> coldMs;
  std::uint64_t pss = 0;
};

std::optional<orvane::platform::ChildProcess> spawnTree(const Program& program) {
  orvane::platform::SpawnOptions options;
  options.program = program.argv[0];
  options.args = program.argv;
  options.environment = program.env;
  options.newSession = true;
  auto child = orvane::platform::spawnProcess(options);
  if (!child) {
    std::cerr << program.name << ": " << child.error().message() << "\n";
    return std::nullopt;
  }
  return std::move(*child);
}

// Ends the program's whole tree and waits until its window is gone from the
// screen.
void endTree(orvane::platform::ChildProcess& child, FramebufferPixel& pixel, std::uint32_t blank) {
  (void)orvane::platform::killProcessTree(child.pid(), child.pidfd());
  (void)child.wait();
  const auto gone = Clock::now();
  while (pixel.read() != blank && Clock::now() - gone < 10s) std::this_thread::sleep_for(2ms);
}

// The page's background colour as the reference window shows it once the
// page has settled.
std::optional<std::uint32_t> learnPageColour(const Program& program, FramebufferPixel& pixel, std::uint32_t blank) {
  auto child = spawnTree(program);
  if (!child) return std::nullopt;
  const auto start = Clock::now();
  while (pixel.read() == blank && Clock::now() - start < 30s) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(3s);
  const std::uint32_t colour = pixel.read();
  endTree(*child, pixel, blank);
  if (colour == blank) return std::nullopt;
  return colour;
}

// Starts the program, waits for its first paint and, when asked, measures
// its memory after 5 s idle; then ends it.
std::optional<double> startOnce(Program& program, FramebufferPixel& pixel, std::uint32_t colour, std::uint32_t blank,
                                bool measureMemory) {
  auto child = spawnTree(program);
  if (!child) return std::nullopt;
  const auto start = Clock::now();
  std::optional<double> painted;
  while (Clock::now() - start < 30s) {
    if (pixel.read() == colour) {
      painted = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    if (child->tryWait()) break;
    std::this_thread::sleep_for(500us);
  }
  if (painted && measureMemory) {
    std::this_thread::sleep_for(5s);
    program.pss = treePss(child->pid());
  }
  endTree(*child, pixel, blank);
  if (!painted) std::cerr << program.name << ": no first paint\n";
  return painted;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bare window draws without compositing through WebKit's variable (its
// best case on a machine without a GPU); the desktop, by default, through
// its own choice of acceleration policy, as a user's machine starts it.
std::vector<std::string> environmentOf(const orvane::testing::TempDir& dir,
                                       const orvane::testing::VirtualDisplay& display, bool ownPolicy) {
  auto env = orvane::testing::windowEnvironment(dir.childEnvironment(), display);
  if (ownPolicy) env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
  return orvane::testing::environmentEntries(env);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string page = ORVANE_FRONTEND_DIST;
  std::optional<std::uint32_t> colour;
  bool ownPolicy = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    else if (flag == "--desktop-compositing") ownPolicy = std::string(argv[i + 1]) == "own";
    else if (flag == "--page") page = argv[i + 1];
    else if (flag == "--colour") colour = static_cast<std::uint32_t>(std::stoul(argv[i + 1], nullptr, 16));
    else {
      std::cerr << "usage: startup_bench [--runs N] [--page DIR] [--colour RRGGBB] [--desktop-compositing own|off]\n";
      return 2;
    }
  }

  orvane::testing::TempDir work;
  const fs::path framebuffers = work / "fb";
  fs::create_directories(framebuffers);
  orvane::testing::VirtualDisplay display(kScreen, framebuffers);
  if (!display.ready()) return 1;

  // Both windows take the size and place the desktop fits itself to (no
  // window manager: no decorations, the whole screen is work area).
  const auto fit = orvane::desktop::fitWindow({1.0, {{0, 0}, {static_cast<std::uint32_t>(kScreen.width),
                                                                static_cast<std::uint32_t>(kScreen.height)}}},
                                              {{1360, 860}, {1360, 860}, {0, 0}});
  const auto size = fit->innerSize.value_or(orvane::desktop::PhysicalSize{1360, 860});
  // An empty stretch of the sidebar: only the page paints it (the desktop
  // fills its window with the theme's main colour before the page), and no
  // card or banner of the main area, which differ between the two windows,
  // ever covers it.
  const int probeX = fit->outerPosition->x + 100;
  const int probeY = fit->outerPosition->y + static_cast<int>(size.height) * 3 / 5;
  FramebufferPixel pixel(framebuffers / "Xvfb_screen0", probeX, probeY);
  if (!pixel.ok()) {
    std::cerr << "cannot read the framebuffer\n";
    return 1;
  }
  const std::uint32_t blank = pixel.read();

  orvane::testing::TempDir desktopHome, bareHome;
  Program desktop{"orvane-desktop", {ORVANE_DESKTOP_BIN}, environmentOf(desktopHome, display, ownPolicy)};
  Program bare{"bare_webview",
               {ORVANE_BARE_WEBVIEW_BIN, page, std::to_string(size.width), std::to_string(size.height)},
               environmentOf(bareHome, display, false)};
  if (!colour) colour = learnPageColour(bare, pixel, blank);
  if (!colour) {
    std::cerr << "the reference window never showed the page\n";
    return 1;
  }
  std::printf("page sidebar colour %06x at %d,%d\n", *colour, probeX, probeY);
  if (page != ORVANE_FRONTEND_DIST)
    std::cerr << "note: the desktop embeds " << ORVANE_FRONTEND_DIST << ", the bare window loads " << page << "\n";

  desktop.coldMs = startOnce(desktop, pixel, *colour, blank, false);
  bare.coldMs = startOnce(bare, pixel, *colour, blank, false);
  for (int run = 0; run < runs; ++run) {
    for (Program* program : {&desktop, &bare}) {
      if (auto ms = startOnce(*program, pixel, *colour, blank, run == runs - 1)) program->firstPaintMs.push_back(*ms);
    }
  }
  if (desktop.firstPaintMs.empty() || bare.firstPaintMs.empty()) return 1;

  const double desktopMedian = median(desktop.firstPaintMs);
  const double bareMedian = median(bare.firstPaintMs);
  std::printf("first paint, median of %zu warm starts (cold start apart)\n", desktop.firstPaintMs.size());
  for (const Program* program : {&desktop, &bare}) {
    const auto [low, high] = std::minmax_element(program->firstPaintMs.begin(), program->firstPaintMs.end());
    std::printf("  %-15s %7.1f ms   (min %.1f, max %.1f, cold %.1f)\n", program->name.c_str(),
                median(program->firstPaintMs), *low, *high, program->coldMs.value_or(-1));
  }
  std::printf("  ratio desktop / bare: %.3f\n", desktopMedian / bareMedian);
  std::printf("PSS after 5 s idle (program and its web processes)\n");
  std::printf("  %-15s %7.1f MB\n  %-15s %7.1f MB\n  ratio desktop / bare: %.3f\n", desktop.name.c_str(),
              desktop.pss / 1e6, bare.name.c_str(), bare.pss / 1e6,
              bare.pss > 0 ? static_cast<double>(desktop.pss) / static_cast<double>(bare.pss) : 0.0);
  return 0;
}
