// Thumbnails of 12-megapixel JPEGs (4000 × 3000 noise at quality 90, made at bench time): pictures per
// second and memory. ORVEL_BENCH_PICTURES sets how many distinct pictures are made (default 1000); the
// thumbnail run takes each of them once.
//
// The pictures are made in child processes before libvips starts here, so that the memory figures are
// those of the thumbnails alone: peak_rss_MiB (the process's peak resident memory) and pixels_peak_MiB
// (libvips's high-water mark of its pixel buffers). BM_FullDecode12MP, run after, decodes a few of the
// same pictures at full size into memory for comparison; the gap between the two is what
// shrink-on-load saves (a full 12-megapixel RGB decode alone is 34 MiB of pixels).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gfile/image_task/thumbnail_maker.h"

namespace {

namespace fs = std::filesystem;

constexpr int MAKERS = 3;

// The folder of this run's pictures, named once by the parent's process id (children share it).
const fs::path& picture_dir() {
  static const fs::path dir = fs::temp_directory_path() / ("orvel-thumbnail-bench-" + std::to_string(getpid()));
  return dir;
}

int picture_count() {
  const char* env = std::getenv("ORVEL_BENCH_PICTURES");
  return env ? std::max(1, std::atoi(env)) : 1000;
}

fs::path picture_path(int i) { return picture_dir() / ("p" + std::to_string(i) + ".jpg"); }

// Runs in a child: pictures first, first + MAKERS, … below count.
void make_pictures(int first, int count) {
  VIPS_INIT("thumbnail-bench-maker");
  vips_concurrency_set(1);
  for (int i = first; i < count; i += MAKERS) {
    VipsImage* noise = nullptr;
    VipsImage* cast = nullptr;
    VipsImage* rgb = nullptr;
    vips_gaussnoise(&noise, 4000, 3000, "mean", 128.0 + i % 7, "sigma", 30.0, nullptr);
    vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr);
    VipsImage* bands[3] = {cast, cast, cast};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    vips_jpegsave(rgb, picture_path(i).c_str(), "Q", 90, nullptr);
    g_object_unref(rgb);
    g_object_unref(cast);
    g_object_unref(noise);
  }
}

// Makes every picture, MAKERS children at once, before this process touches libvips.
const std::vector<fs::path>& pictures() {
  static const std::vector<fs::path> made = [] {
    const int count = picture_count();
    fs::create_directories(picture_dir());  // names the folder before any child runs
    std::vector<pid_t> children;
    for (int m = 0; m < MAKERS; ++m) {
      const pid_t child = fork();
      if (child == 0) {
        make_pictures(m, count);
        _exit(0);
      }
      children.push_back(child);
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    std::vector<fs::path> out;
    for (int i = 0; i < count; ++i) out.push_back(picture_path(i));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(picture_dir(), ignored);
    });
    VIPS_INIT("thumbnail-bench");
    return out;
  }();
  return made;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["pixels_peak_MiB"] = static_cast<double>(vips_tracked_get_mem_highwater()) / (1024.0 * 1024.0);
}

void BM_Thumbnail12MP(benchmark::State& state) {
  const auto& sources = pictures();
  std::size_t next = 0;
  for (auto _ : state) {
    const fs::path& source = sources[next++ % sources.size()];
    auto made = orvel_depot_lib::gfile::write_thumbnail(source, source.string() + "-thumb");
    if (!made) state.SkipWithError("thumbnail failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pictures"] = static_cast<double>(sources.size());
  report_memory(state);
}
BENCHMARK(BM_Thumbnail12MP)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(picture_count())
    ->UseRealTime();

void BM_FullDecode12MP(benchmark::State& state) {
  const auto& sources = pictures();
  std::size_t next = 0;
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_file(sources[next++ % sources.size()].c_str(), nullptr);
    VipsImage* decoded = in ? vips_image_copy_memory(in) : nullptr;
    if (decoded == nullptr) state.SkipWithError("decode failed");
    if (decoded) g_object_unref(decoded);
    if (in) g_object_unref(in);
  }
  state.SetItemsProcessed(state.iterations());
  report_memory(state);
}
BENCHMARK(BM_FullDecode12MP)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
