#include "app/gfile/image_task/picture_tags.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvel_depot_lib::gfile {
namespace {

// How a tag's value becomes its display text; a value of another shape keeps the reader's text.
enum class TagForm { Coordinate, DateTime };

struct TagSpec {
  std::string_view name;
  const char* key;
  TagForm form;
  const char* reference_key;  // the hemisphere of a coordinate (its tag is the name + "Ref"), or null
};

constexpr std::array<TagSpec, 3> PICTURE_TAGS{{
    {"GPSLatitude", "Exif.GPSInfo.GPSLatitude", TagForm::Coordinate, "Exif.GPSInfo.GPSLatitudeRef"},
    {"GPSLongitude", "Exif.GPSInfo.GPSLongitude", TagForm::Coordinate, "Exif.GPSInfo.GPSLongitudeRef"},
    {"DateTime", "Exif.Image.DateTime", TagForm::DateTime, nullptr},
}};

// The Exif date form, '0' standing for a digit, and the value cameras write when their clock was
// never set (blanks, with or without the colons).
constexpr std::string_view DATE_FORM = "0000:00:00 00:00:00";
constexpr std::string_view BLANK_DATE = "    :  :     :  :  ";

void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The XMP toolkit must be set up before threads use it; warnings about odd files are not ours to print.
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

// The shortest decimal that reads back as the same double, without exponent: "35", "55.19".
std::optional<std::string> shortest_decimal(double value) {
  // A quotient of two 32-bit numbers needs at most a few dozen characters in this form.
  std::array<char, 64> text;
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc()) return std::nullopt;
  return std::string(text.data(), end);
}

// "35 deg 39 min 55.19 sec" from the first three of a list of unsigned rationals; none for any other
// shape, a zero denominator among them included.
std::optional<std::string> degrees_text(const Exiv2::Value& value) {
  const auto* rationals = dynamic_cast<const Exiv2::URationalValue*>(&value);
  if (!rationals || rationals->value_.size() < 3) return std::nullopt;
  constexpr std::array<std::string_view, 3> UNITS{" deg ", " min ", " sec"};
  std::string text;
  for (std::size_t i = 0; i < UNITS.size(); ++i) {
    const auto [numerator, denominator] = rationals->value_[i];
    if (denominator == 0) return std::nullopt;
    auto number = shortest_decimal(static_cast<double>(numerator) / static_cast<double>(denominator));
    if (!number) return std::nullopt;
    text += *number;
    text += UNITS[i];
  }
  return text;
}

// The hemisphere that follows a coordinate: the reference tag's text (one capital letter in every
// picture that follows the standard), or "[GPSLatitudeRef missing]" when the picture has none.
std::string reference_text(const Exiv2::ExifData& exif, const TagSpec& spec) {
  auto reference = exif.findKey(Exiv2::ExifKey(spec.reference_key));
  if (reference == exif.end()) return "[" + std::string(spec.name) + "Ref missing]";
  return reference->toString();
}

// "2024-05-06 07:08:09" from a text in the Exif date form (its first 19 characters), "unknown" for a
// blank date; none for any other shape.
std::optional<std::string> date_time_text(const Exiv2::Value& value) {
  if (value.typeId() != Exiv2::asciiString) return std::nullopt;
  const std::string text = value.toString();
  if (text == std::string(DATE_FORM.size(), ' ') || text == BLANK_DATE) return "unknown";
  if (text.size() < DATE_FORM.size()) return std::nullopt;
  for (std::size_t i = 0; i < DATE_FORM.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (DATE_FORM[i] == '0' ? !digit : text[i] != DATE_FORM[i]) return std::nullopt;
  }
  std::string iso = text.substr(0, DATE_FORM.size());
  iso[4] = '-';
  iso[7] = '-';
  return iso;
}

std::string display_text(const Exiv2::ExifData& exif, const Exiv2::Exifdatum& field, const TagSpec& spec) {
  const Exiv2::Value& value = field.value();
  if (spec.form == TagForm::DateTime) {
    auto date = date_time_text(value);
    return date ? *date : field.print(&exif);
  }
  // Only the degrees form carries its hemisphere; any other shape is the reader's text alone.
  auto degrees = degrees_text(value);
  if (!degrees) return field.print(&exif);
  const std::string reference = reference_text(exif, spec);
  if (!reference.empty()) *degrees += " " + reference;
  return *degrees;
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
    tags.push_back(PictureTag{std::string(spec.name), display_text(exif, *field, spec)});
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
