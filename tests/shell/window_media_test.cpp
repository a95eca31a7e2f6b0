// The window plays the videos a user stores: an mp4 (H.264 with AAC sound) and a webm (VP9 with Opus),
// made here with ffmpeg. The program's own window code (run_window, with the program's window
// description) runs under an X server of the test's own, in a child process, on a page that a local
// HTTP server serves with the clips beside it; the server answers ranges, as the stream route does.
// The page plays each clip muted and posts back how far it got (or the media error), which holds the
// test until both have reported.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/shell/event_hub.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_context.h"
#include "platform/shell/window.h"
#include "tests/support/file_content.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace orvel_depot_lib::shell {
namespace {

using namespace std::chrono_literals;

// Three seconds of a test picture with a tone, in both containers.
constexpr const char* MAKE_CLIPS =
    "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 "
    "-f lavfi -i sine=frequency=440:duration=3 ";
const std::map<std::string, std::string> CLIPS = {
    {"clip.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart"},
    {"clip.webm", "-c:v libvpx-vp9 -b:v 300k -c:a libopus"},
};
const std::map<std::string, std::string> MEDIA_TYPES = {{"clip.mp4", "video/mp4"},
                                                        {"clip.webm", "video/webm"}};

// Plays each clip muted (so that no gesture is needed) and reports once its time has moved half a second.
constexpr const char* PAGE = R"html(<!doctype html>
<meta charset="utf-8">
<body>
<script>
function report(body) { fetch('/result', { method: 'POST', body: JSON.stringify(body) }); }
for (const clip of ['clip.mp4', 'clip.webm']) {
  const video = document.createElement('video');
  let reported = false;
  const once = (body) => { if (!reported) { reported = true; report({ clip, ...body }); } };
  video.muted = true;
  video.addEventListener('timeupdate', () => {
    if (video.currentTime >= 0.5) once({ time: video.currentTime, width: video.videoWidth });
  });
  video.addEventListener('error', () => once({ error: `${video.error.code} ${video.error.message}` }));
  video.src = clip;
  document.body.appendChild(video);
  video.play().catch((e) => once({ error: `play: ${e.name} ${e.message}` }));
}
</script>
)html";

// The window of the program on `address`, in this (forked) process; never returns. The web view keeps
// its profile below `home`, not in the user's folders.
[[noreturn]] void run_program_window(const std::string& display, const std::string& address,
                                     const std::string& origin, const std::filesystem::path& home) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  auto context = build_app_context();
  if (!context) ::_exit(3);
  EventHub events;
  PluginHost plugins(context->grants, events, {}, {});
  const bool ran = run_window(context->window, context->default_icon, address, origin, plugins);
  // No exit handlers: the toolkit's process-wide state is not ours to tear down (nor to leak-check).
  ::_exit(ran ? 0 : 2);
}

TEST(WindowMedia, PlaysAnMp4AndAWebmThatMoveTheirCurrentTime) {
  testing::TempDir dir;
  for (const auto& [name, codecs] : CLIPS) {
    ASSERT_EQ(std::system((std::string(MAKE_CLIPS) + codecs + " -y " + dir.file(name)).c_str()), 0) << name;
  }
  testing::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no X server could be started";

  std::mutex mutex;
  std::condition_variable reported;
  std::map<std::string, nlohmann::json> results;
  httplib::Server server;
  server.Get("/page.html",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
  for (const auto& [name, type] : MEDIA_TYPES) {
    server.Get("/" + name,
               [content = testing::read_file(dir.file(name)), type](
                   const httplib::Request&, httplib::Response& res) { res.set_content(content, type); });
  }
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("clip")) {
      std::lock_guard lock(mutex);
      results[body["clip"].get<std::string>()] = body;
      reported.notify_all();
    }
    res.set_content("", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  // The window goes to a child before this process starts any thread.
  const pid_t window = ::fork();
  ASSERT_GE(window, 0);
  if (window == 0) run_program_window(x.display(), origin + "/page.html", origin, dir.path());
  std::thread serving([&] { server.listen_after_bind(); });
  int window_status = -1;
  // A stop signal closes the window as it does in the program; then the server stops.
  const auto close_all = [&] {
    if (window_status == -1) {
      ::kill(window, SIGTERM);
      ::waitpid(window, &window_status, 0);
    }
    server.stop();
    if (serving.joinable()) serving.join();
  };
  struct OnExit {
    const decltype(close_all)& run;
    ~OnExit() { run(); }
  } on_exit{close_all};

  std::map<std::string, nlohmann::json> seen;
  {
    std::unique_lock lock(mutex);
    // A bound for a stalled player only: each clip reports once it has played half a second, which on a
    // loaded machine may take a minute or two of the web view's start. A window that ended ends the wait.
    const auto until = std::chrono::steady_clock::now() + 360s;
    while (!reported.wait_for(lock, 1s, [&] { return results.size() == CLIPS.size(); }) &&
           std::chrono::steady_clock::now() < until && ::waitpid(window, &window_status, WNOHANG) == 0) {
    }
    seen = results;
  }
  for (const auto& [name, codecs] : CLIPS) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(seen.contains(name)) << "the page reported nothing for it";
    const nlohmann::json& result = seen[name];
    EXPECT_FALSE(result.contains("error")) << result.dump();
    EXPECT_GE(result.value("time", 0.0), 0.5) << result.dump();
    EXPECT_EQ(result.value("width", 0), 320) << result.dump();
  }
  close_all();
  EXPECT_TRUE(WIFEXITED(window_status) && WEXITSTATUS(window_status) == 0) << window_status;
}

}  // namespace
}  // namespace orvel_depot_lib::shell
