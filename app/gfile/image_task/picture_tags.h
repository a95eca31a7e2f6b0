// Picture tags: the EXIF fields of a picture's primary image that become file_tag rows, read with exiv2.
//
// In this order, where present: "GPSLatitude", "GPSLongitude" and "DateTime". Other devices read these
// texts from the synced tag rows, so their forms are fixed:
//   coordinates of three unsigned rationals  "35 deg 39 min 55.19 sec N": each number the shortest
//                                            decimal that reads back as the same double, no exponent;
//                                            then the hemisphere reference, or "[GPSLatitudeRef missing]"
//                                            ("[GPSLongitudeRef missing]") when the picture has none
//   dates in the Exif form                   "2024-05-06 07:08:09" (from "2024:05:06 07:08:09", only the
//                                            first 19 characters read); "unknown" for a blank date
// A value of any other shape keeps the reader's own text (a coordinate still followed by its
// reference). A file that cannot be read, has no EXIF data or makes the reader fail yields no tags:
// nothing here reports an error or lets an exception out.
// Thread-safe: the reader's global state is set up once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel_depot_lib::gfile {

struct PictureTag {
  std::string name;     // the tag's standard name
  std::string display;  // its value as display text, with its unit
};

// The picture tags of the file at `path`; empty when there are none or they cannot be read.
std::vector<PictureTag> read_picture_tags(const std::filesystem::path& path);

}  // namespace orvel_depot_lib::gfile
