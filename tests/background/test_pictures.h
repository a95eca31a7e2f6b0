// Test pictures made at test time with libvips (noise, so that JPEGs are large), a PNG header that
// claims far more pixels than its few bytes hold, and EXIF fields written with exiv2.
#pragma once

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvel_depot_lib::testing {

// Noise of `bands` bands, 8 or 16 bits, `width` × `height`.
inline VipsImage* noise_image(int width, int height, int bands = 3, bool wide = false) {
  static const bool ready = VIPS_INIT("orvel-depot-test") == 0;
  EXPECT_TRUE(ready);
  VipsImage* noise = nullptr;
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 60.0, nullptr), 0);
  VipsImage* cast = nullptr;
  EXPECT_EQ(vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  g_object_unref(noise);
  VipsImage* joined = cast;
  if (bands > 1) {
    VipsImage* copies[4] = {cast, cast, cast, cast};
    EXPECT_EQ(vips_bandjoin(copies, &joined, bands, nullptr), 0);
    g_object_unref(cast);
  }
  if (wide) {
    VipsImage* shifted = nullptr;
    EXPECT_EQ(vips_cast(joined, &shifted, VIPS_FORMAT_USHORT, nullptr), 0);
    g_object_unref(joined);
    joined = shifted;
  }
  return joined;
}

// The picture encoded by the saver for `suffix` (".jpg[Q=95]", ".png", ".webp", ...).
inline std::string encoded(VipsImage* image, const char* suffix) {
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr), 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

inline std::string noise_picture(int width, int height, const char* suffix) {
  return encoded(noise_image(width, height), suffix);
}

// PNG building blocks: a big-endian 32-bit number, a chunk with its CRC, and the signature with the
// header of an 8-bit RGB picture of width × height.
inline void png_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  png_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  png_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}
inline std::string png_start(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  png_be32(ihdr, width);
  png_be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  png_chunk(png, "IHDR", ihdr);
  return png;
}

// A PNG whose header claims width × height RGB pixels while its data is a few KB of zeros.
inline std::string png_bomb(std::uint32_t width, std::uint32_t height) {
  std::string png = png_start(width, height);
  const std::string zeros(1 << 20, '\0');
  uLongf packed_len = compressBound(zeros.size());
  std::string packed(packed_len, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(zeros.data()),
            zeros.size(), 9);
  packed.resize(packed_len);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

// A valid, complete PNG of width × height black RGB pixels: megabytes that decode to far more, slow to
// decode in full (PNG has no shrink-on-load) yet under the pixel limit when chosen so.
inline std::string blank_png(std::uint32_t width, std::uint32_t height) {
  std::string png = png_start(width, height);
  // Each row is its filter byte (0) and 3 × width zeros; deflated a row at a time.
  const std::string row(1 + 3 * static_cast<std::size_t>(width), '\0');
  z_stream z{};
  deflateInit(&z, 1);
  std::string packed;
  std::string out(1 << 16, '\0');
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

struct ExifField {
  const char* key;  // such as "Exif.GPSInfo.GPSLatitude"
  std::string value;  // in exiv2's text form of the tag's type: "35/1 39/1 5519/100", "N"
};

// Writes `fields` into the EXIF data of the picture at `path`.
inline void write_exif(const std::string& path, const std::vector<ExifField>& fields) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (const ExifField& field : fields) exif[field.key] = field.value;
  image->writeMetadata();
}

// Writes GPS position and date into the EXIF data of the picture at `path`.
inline void write_exif(const std::string& path) {
  write_exif(path, {{"Exif.GPSInfo.GPSLatitude", "48/1 51/1 2999/100"},
                    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                    {"Exif.GPSInfo.GPSLongitude", "2/1 17/1 4000/100"},
                    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                    {"Exif.Image.DateTime", "2024:05:06 07:08:09"}});
}

}  // namespace orvel_depot_lib::testing
