// The thumbnail maker: a picture file in, a JPEG that fits into a box out, through libvips.
//
// The picture is opened by its contents (never trusting its name), its header is checked against a
// pixel limit before anything is decoded, and it is then decoded with shrink-on-load and sequential
// access, so a 12-megapixel JPEG never exists in memory at full size and a tiny file that claims
// 30,000 × 30,000 pixels is refused outright. A time limit kills an evaluation that runs too long.
// The result is scaled to fit the box (enlarged when smaller), transparency is flattened onto white,
// and it is written to a temporary name in the destination's folder and renamed into place only once
// complete: a failure leaves no file behind.
//
// Errors: ImageThumbnailError (carrying the library's text, the source's path and name in it redacted)
// for what cannot be opened, decoded, is too large or too slow, or cannot be encoded; IOError when the
// destination cannot be created.
// Thread-safe: libvips is initialised once; concurrent calls share nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

inline constexpr int THUMBNAIL_BOX = 720;
inline constexpr int THUMBNAIL_QUALITY = 75;

struct ThumbnailLimits {
  // Width × height of the source, as its header states it, above which it is refused undecoded.
  std::uint64_t max_pixels = 250'000'000;
  // Wall time one thumbnail may take from the first decoded pixel to the last encoded one.
  std::chrono::milliseconds max_time{60'000};
};

struct ThumbnailSize {
  int width = 0;
  int height = 0;
};

// Makes the thumbnail of the picture at `source` and writes it, as JPEG, to `dest` (replacing it).
Result<ThumbnailSize> write_thumbnail(const std::filesystem::path& source, const std::filesystem::path& dest,
                                      const ThumbnailLimits& limits = {});

}  // namespace orvel_depot_lib::gfile
