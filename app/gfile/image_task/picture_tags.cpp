#include "app/gfile/image_task/picture_tags.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <mutex>
#include <string_view>

namespace orvel_depot_lib::gfile {
namespace {

struct TagSpec {
  std::string_view name;
  const char* key;
  const char* unit_key;  // the field that holds the value's unit, or null
};

constexpr std::array<TagSpec, 3> PICTURE_TAGS{{
    {"GPSLatitude", "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef"},
    {"GPSLongitude", "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef"},
    {"DateTime", "Exif.Image.DateTime", nullptr},
}};

void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The XMP toolkit must be set up before threads use it; warnings about odd files are not ours to print.
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

std::vector<PictureTag> read_tags(const std::filesystem::path& path) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  if (!image.get()) return {};
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  std::vector<PictureTag> tags;
  for (const TagSpec& spec : PICTURE_TAGS) {
    auto field = exif.findKey(Exiv2::ExifKey(spec.key));
    if (field == exif.end()) continue;
    std::string display = field->print(&exif);
    if (spec.unit_key) {
      auto unit = exif.findKey(Exiv2::ExifKey(spec.unit_key));
      if (unit != exif.end()) {
        const std::string text = unit->toString();
        if (!text.empty()) display += " " + text;
      }
    }
    tags.push_back(PictureTag{std::string(spec.name), std::move(display)});
  }
  return tags;
}

}  // namespace

std::vector<PictureTag> read_picture_tags(const std::filesystem::path& path) {
  init_exiv2();
  // The reader reports unreadable or hostile files by throwing; for the tags that means "none".
  try {
    return read_tags(path);
  } catch (...) {
    return {};
  }
}

}  // namespace orvel_depot_lib::gfile
