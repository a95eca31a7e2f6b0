// Thumbnails of 12-megapixel JPEGs (4000 × 3000 noise at quality 90, made at bench time): pictures per
// second, and the process's peak resident memory once the run is over. ORVEL_BENCH_PICTURES sets how
// many distinct pictures are made (default 1000); each iteration thumbnails the next one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gfile/image_task/thumbnail_maker.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> make_pictures(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    VipsImage* noise = nullptr;
    VipsImage* cast = nullptr;
    vips_gaussnoise(&noise, 4000, 3000, "mean", 128.0 + i % 7, "sigma", 40.0, nullptr);
    vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr);
    VipsImage* bands[3] = {cast, cast, cast};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    const fs::path path = dir / ("p" + std::to_string(i) + ".jpg");
    vips_jpegsave(rgb, path.c_str(), "Q", 90, nullptr);
    g_object_unref(rgb);
    g_object_unref(cast);
    g_object_unref(noise);
    out.push_back(path);
  }
  return out;
}

void BM_Thumbnail12MP(benchmark::State& state) {
  const char* env = std::getenv("ORVEL_BENCH_PICTURES");
  const int count = env ? std::max(1, std::atoi(env)) : 1000;
  VIPS_INIT("thumbnail-bench");
  const fs::path dir = fs::temp_directory_path() / "orvel-thumbnail-bench";
  const auto pictures = make_pictures(dir, count);
  std::size_t next = 0;
  for (auto _ : state) {
    const fs::path& source = pictures[next++ % pictures.size()];
    auto made = orvel_depot_lib::gfile::write_thumbnail(source, source.string() + "-thumb");
    if (!made) state.SkipWithError("thumbnail failed");
  }
  state.SetItemsProcessed(state.iterations());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_Thumbnail12MP)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();

}  // namespace
