#include "app/gfile/image_task/thumbnail_maker.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/error_source.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("orvel-depot") != 0) return;
    // Loaders the library itself marks as unsafe for hostile input stay off; pictures are outside input.
    vips_block_untrusted_set(TRUE);
    // Every picture is read once: a cache would only keep decoded pixels alive.
    vips_cache_set_max(0);
  });
}

AppError thumbnail_error(std::string text) {
  return AppError(AppErrorKind::ImageThumbnailError, ErrorSource::message(std::move(text)));
}

// `text` with every mention of `value` in its redacted form.
void redact_all(std::string& text, const std::string& value) {
  if (value.empty()) return;
  const std::string shown = log::redacted(value);
  for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + shown.size())) {
    text.replace(at, value.size(), shown);
  }
}

// The library's pending error text (and clears it). The library names the picture by its path, the
// user's folder and file names, which an error must not carry into a log: they show by length only.
AppError vips_failure(std::string_view what, const fs::path& source) {
  std::string text(what);
  const char* buffer = vips_error_buffer();
  if (buffer && *buffer) {
    std::string reported(buffer);
    redact_all(reported, source.string());
    redact_all(reported, source.filename().string());
    text += ": " + reported;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  vips_error_clear();
  return thumbnail_error(std::move(text));
}

// Unrefs the images it holds when it goes away.
struct Images {
  std::vector<VipsImage*> held;
  ~Images() {
    for (VipsImage* image : held) g_object_unref(image);
  }
  VipsImage* keep(VipsImage* image) {
    held.push_back(image);
    return image;
  }
};

struct Deadline {
  Clock::time_point at;
  bool expired = false;
};

// Progress callback of the evaluation: past the deadline the image is killed, which ends the
// evaluation with an error at its next tile.
void on_eval(VipsImage* image, VipsProgress*, void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  if (Clock::now() >= deadline->at) {
    deadline->expired = true;
    vips_image_set_kill(image, TRUE);
  }
}

// Refuses a picture whose header states more pixels than the limit, before any pixel is decoded.
Result<void> check_header(const fs::path& source, const ThumbnailLimits& limits) {
  Images images;
  VipsImage* header = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header) return vips_failure("cannot open picture", source);
  images.keep(header);
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header));
  if (width == 0 || height == 0 || width * height > limits.max_pixels) {
    return thumbnail_error("picture of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels exceeds the limit of " + std::to_string(limits.max_pixels) + " pixels");
  }
  return {};
}

// Opens (creates or truncates) the temporary output, so that a folder that cannot take it is an IOError
// and not an encoder failure.
Result<void> create_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return AppError::io(std::error_code(errno, std::generic_category()).message());
  ::close(fd);
  return {};
}

}  // namespace

Result<ThumbnailSize> write_thumbnail(const fs::path& source, const fs::path& dest, const ThumbnailLimits& limits) {
  init_vips();
  if (auto header = check_header(source, limits); !header) return header.error();

  Images images;
  VipsImage* scaled = nullptr;
  if (vips_thumbnail(source.c_str(), &scaled, THUMBNAIL_BOX, "height", THUMBNAIL_BOX, "size", VIPS_SIZE_BOTH,
                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    return vips_failure("cannot decode picture", source);
  }
  images.keep(scaled);
  VipsImage* out = scaled;
  if (vips_image_hasalpha(out)) {
    double white[] = {255.0, 255.0, 255.0};
    const bool wide = vips_image_get_format(out) == VIPS_FORMAT_USHORT;
    if (wide) {
      for (double& v : white) v = 65535.0;
    }
    VipsArrayDouble* background = vips_array_double_new(white, vips_image_get_bands(out) >= 3 ? 3 : 1);
    VipsImage* flat = nullptr;
    const int flattened = vips_flatten(out, &flat, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (flattened != 0) return vips_failure("cannot flatten picture", source);
    out = images.keep(flat);
  }

  Deadline deadline{Clock::now() + limits.max_time};
  vips_image_set_progress(out, TRUE);
  g_signal_connect(out, "eval", G_CALLBACK(on_eval), &deadline);

  const fs::path part = dest.string() + ".part";
  if (auto created = create_file(part); !created) return created.error();
  if (vips_jpegsave(out, part.c_str(), "Q", THUMBNAIL_QUALITY, "strip", TRUE, nullptr) != 0) {
    std::error_code ignored;
    fs::remove(part, ignored);
    if (deadline.expired) {
      vips_error_clear();
      return thumbnail_error("picture took longer than " + std::to_string(limits.max_time.count()) + " ms");
    }
    return vips_failure("cannot encode thumbnail", source);
  }
  std::error_code renamed;
  fs::rename(part, dest, renamed);
  if (renamed) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return AppError::io(renamed.message());
  }
  return ThumbnailSize{vips_image_get_width(out), vips_image_get_height(out)};
}

}  // namespace orvel_depot_lib::gfile
