// Picture tags: the EXIF fields of a picture's primary image that become file_tag rows, read with exiv2.
//
// In this order, where present: "GPSLatitude", "GPSLongitude" (display text followed by their
// hemisphere reference, such as "N") and "DateTime". A file that cannot be read, has no EXIF data or
// makes the reader fail yields no tags: nothing here reports an error or lets an exception out.
// Thread-safe: the reader's global state is set up once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel_depot_lib::gfile {

struct PictureTag {
  std::string name;     // the tag's standard name
  std::string display;  // the reader's display text of its value, with its unit
};

// The picture tags of the file at `path`; empty when there are none or they cannot be read.
std::vector<PictureTag> read_picture_tags(const std::filesystem::path& path);

}  // namespace orvel_depot_lib::gfile
