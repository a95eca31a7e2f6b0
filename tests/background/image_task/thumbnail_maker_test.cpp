/*
 * Checks write_thumbnail and read_picture_tags directly on files in a temporary folder, with no
 * catalog or task runner. The thumbnail tests feed in generated pictures and broken bytes, then
 * compare the returned size or error with what is on disk. The tag tests write EXIF fields into
 * small JPEGs and compare the names and display texts read back. Most cases sit in tables, and
 * SCOPED_TRACE names the one that failed.
 */
#include "app/gfile/image_task/thumbnail_maker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/gfile/image_task/picture_tags.h"
#include "tests/background/test_pictures.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Replaces whatever the path held. The stream is a temporary, so it is closed, and the bytes are
// written out, by the end of the statement.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Width and height of a JPEG file as libvips reads it back.
std::pair<int, int> jpeg_size(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  // ASSERT_NE cannot be used in a function that returns a value, so the check is followed by a
  // plain return; 0 × 0 then fails the caller's comparison too.
  EXPECT_NE(image, nullptr);
  if (!image) return {0, 0};
  // libvips picks the loader by the file's contents, so this proves the output is a JPEG whatever
  // its name is.
  EXPECT_STREQ(vips_foreign_find_load(path.c_str()), "VipsForeignLoadJpegFile");
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

// The longer side always becomes 720 and the other follows in proportion, for small pictures as
// well as large ones.
TEST(ThumbnailMaker, FitsEveryFormatIntoTheBox) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
  };
  // The sizes follow from the scale 720 / longer side. For small.png it is 720 / 300 = 2.4, so 200
  // becomes 480; for tall.webp it is 720 / 1200 = 0.6, so 600 becomes 360. A square fills the
  // whole box.
  const Case cases[] = {
      {"wide.jpg", testing::noise_picture(4000, 3000, ".jpg[Q=90]"), 720, 540},
      {"small.png", testing::noise_picture(300, 200, ".png"), 720, 480},  // enlarged
      {"tall.webp", testing::noise_picture(600, 1200, ".webp"), 360, 720},
      {"anim.gif", testing::noise_picture(100, 100, ".gif"), 720, 720},
      {"scan.tif", testing::noise_picture(1440, 720, ".tif"), 720, 360},
      {"phone.avif", testing::noise_picture(1200, 900, ".avif"), 720, 540},
      {"alpha16.png", testing::encoded(testing::noise_image(800, 400, 4, true), ".png"), 720, 360},
      {"named-wrongly.txt", testing::noise_picture(1000, 1000, ".jpg"), 720, 720},  // contents decide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.path() / c.name, c.bytes);
    // The output name has no picture extension, so the JPEG format cannot be derived from it.
    const fs::path out = dir.path() / (std::string(c.name) + "-thumb");
    auto made = write_thumbnail(dir.path() / c.name, out);
    ASSERT_TRUE(made) << made.error().debug();
    EXPECT_EQ(made->width, c.width);
    EXPECT_EQ(made->height, c.height);
    // The size the function reports and the size of the file it wrote must agree.
    EXPECT_EQ(jpeg_size(out), std::make_pair(c.width, c.height));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
}

TEST(ThumbnailMaker, RefusesHostilePicturesWithoutLeavingFilesOrNamingThem) {
  TempDir root;
  // The error goes to the log: the library's text keeps its words, but not the user's folder or file name.
  const fs::path folder = root.path() / "PrivateFolderKx3";
  fs::create_directories(folder);
  // A valid picture on which the truncated, garbled and slow cases are built.
  const std::string jpeg = testing::noise_picture(640, 480, ".jpg");
  struct Case {
    const char* name;
    std::string bytes;
    ThumbnailLimits limits;
  };
  // The truncated case keeps the first half of the JPEG. The garbled one keeps 600 bytes, so it
  // still begins like a JPEG, and continues with filler. In the slow case the picture is intact,
  // so only the time limit of 0 ms can refuse it.
  const Case cases[] = {
      {"bomb.png", testing::png_bomb(30'000, 30'000), {}},      // refused by its header, never decoded
      {"empty.jpg", "", {}},
      {"text.jpg", "this is not a picture at all", {}},
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), {}},
      {"garbled.jpg", jpeg.substr(0, 600) + std::string(20'000, '\x55'), {}},
      {"slow.jpg", jpeg, ThumbnailLimits{.max_time = std::chrono::milliseconds(0)}},
      {"missing.jpg", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // missing.jpg is never written: an input that does not exist counts as a picture failure,
    // unlike the missing output folder at the end of this test.
    if (std::string_view(c.name) != "missing.jpg") write(folder / c.name, c.bytes);
    const fs::path out = root.path() / (std::string(c.name) + "-thumb");
    auto made = write_thumbnail(folder / c.name, out, c.limits);
    ASSERT_FALSE(made);
    const std::string text = made.error().debug();
    EXPECT_EQ(made.error(), AppErrorKind::ImageThumbnailError) << text;
    EXPECT_EQ(text.find("PrivateFolderKx3"), std::string::npos) << text;
    // The output name contains c.name as well, so an error text that quoted the output path would
    // also fail here.
    EXPECT_EQ(text.find(c.name), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
  // A folder that cannot take the file is an I/O failure, not a picture failure.
  write(folder / "ok.jpg", jpeg);
  // The input is a good picture, so the missing output folder is the only thing that can fail.
  auto made = write_thumbnail(folder / "ok.jpg", root.path() / "no-such-folder" / "x-thumb");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), AppErrorKind::IOError);
}

TEST(PictureTags, ReadsPositionAndDateWithUnitsAndNothingFromUnreadableFiles) {
  TempDir dir;
  const fs::path tagged = dir.path() / "tagged.jpg";
  write(tagged, testing::noise_picture(64, 48, ".jpg"));
  // Called without a field list, write_exif puts in its default fields, which are the position and
  // date expected below.
  testing::write_exif(tagged.string());
  const auto tags = read_picture_tags(tagged);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "GPSLatitude");
  EXPECT_EQ(tags[0].display, "48 deg 51 min 29.99 sec N");
  EXPECT_EQ(tags[1].name, "GPSLongitude");
  EXPECT_EQ(tags[1].display, "2 deg 17 min 40 sec E");
  EXPECT_EQ(tags[2].name, "DateTime");
  EXPECT_EQ(tags[2].display, "2024-05-06 07:08:09");

  write(dir.path() / "plain.jpg", testing::noise_picture(64, 48, ".jpg"));
  // The length 14 is given because the literal contains zero bytes, at which the string would
  // otherwise end: 6 + 4 + 2 + 2 = 14. The literal is in two pieces because the E of Exif is a hex
  // digit and would be taken into the last \xFF.
  write(dir.path() / "junk.jpg", std::string("\xFF\xD8\xFF\xE1\xFF\xFF" "Exif\0\0MM", 14) + std::string(300, '\xFF'));
  // absent.jpg is never written. A missing file, like one without tags, gives an empty list and no
  // error.
  for (const char* name : {"plain.jpg", "junk.jpg", "absent.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_picture_tags(dir.path() / name).empty());
  }
}

// The texts other devices read from the synced tag rows: coordinates as degrees, minutes and seconds
// in the shortest decimals that read back as the same doubles, followed by their hemisphere (or a
// note that it is missing), and dates in ISO form. Shapes outside these stay the reader's own text.
TEST(PictureTags, WritesCoordinatesAndDatesInTheirFixedForms) {
  TempDir dir;
  using Tags = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<testing::ExifField> fields;
    Tags tags;
  };
  // Each coordinate part is a fraction: 5519/100 gives 55.19, 1/8 gives 0.125 and 0/7 gives plain
  // 0. The extremes use 4294967295, the largest 32-bit value, and 1/4294967295 has to be written
  // out in full digits. Of the dates, "2024:5:06 07:08:09x" is exactly 19 characters long, so
  // length alone does not make a date: the colons must be in their places too.
  const Case cases[] = {
      {"position and date",
       {{"Exif.GPSInfo.GPSLatitude", "35/1 39/1 5519/100"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLongitude", "139/1 44/1 2850/100"},
        {"Exif.GPSInfo.GPSLongitudeRef", "E"},
        {"Exif.Image.DateTime", "2024:05:06 07:08:09"}},
       {{"GPSLatitude", "35 deg 39 min 55.19 sec N"},
        {"GPSLongitude", "139 deg 44 min 28.5 sec E"},
        {"DateTime", "2024-05-06 07:08:09"}}},
      {"no references",
       {{"Exif.GPSInfo.GPSLatitude", "0/1 1/3 4294967295/1000"}, {"Exif.GPSInfo.GPSLongitude", "1/8 0/7 10/4"}},
       {{"GPSLatitude", "0 deg 0.3333333333333333 min 4294967.295 sec [GPSLatitudeRef missing]"},
        {"GPSLongitude", "0.125 deg 0 min 2.5 sec [GPSLongitudeRef missing]"}}},
      {"extremes, never with an exponent",
       {{"Exif.GPSInfo.GPSLatitude", "4294967295/1 0/1 1/4294967295"}, {"Exif.GPSInfo.GPSLatitudeRef", "S"}},
       {{"GPSLatitude", "4294967295 deg 0 min 0.00000000023283064370807974 sec S"}}},
      {"a reference that is no capital letter",
       {{"Exif.GPSInfo.GPSLongitude", "1/1 2/1 3/1"}, {"Exif.GPSInfo.GPSLongitudeRef", "w"}},
       {{"GPSLongitude", "1 deg 2 min 3 sec w"}}},
      {"only the first 19 characters of a date", {{"Exif.Image.DateTime", "2024:12:31 23:59:58.25"}},
       {{"DateTime", "2024-12-31 23:59:58"}}},
      {"digits are not checked for range", {{"Exif.Image.DateTime", "0000:99:00 99:00:00"}},
       {{"DateTime", "0000-99-00 99:00:00"}}},
      {"a blank date", {{"Exif.Image.DateTime", std::string(19, ' ')}}, {{"DateTime", "unknown"}}},
      {"a blank date with its colons", {{"Exif.Image.DateTime", "    :  :     :  :  "}}, {{"DateTime", "unknown"}}},
      {"another date shape", {{"Exif.Image.DateTime", "2024:5:06 07:08:09x"}}, {{"DateTime", "2024:5:06 07:08:09x"}}},
      {"a short date", {{"Exif.Image.DateTime", "2024:05:06"}}, {{"DateTime", "2024:05:06"}}},
  };
  // The counter runs on through the second loop, so each case gets a file of its own.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / ("tags" + std::to_string(n++) + ".jpg");
    write(path, testing::noise_picture(32, 24, ".jpg"));
    testing::write_exif(path.string(), c.fields);
    Tags tags;
    for (const PictureTag& tag : read_picture_tags(path)) tags.emplace_back(tag.name, tag.display);
    // Comparing whole lists also checks order and count. A reference that came back as a tag of
    // its own would fail here.
    EXPECT_EQ(tags, c.tags);
  }

  // Coordinates that are not three numbers keep the reader's text alone: no reference follows it, and
  // no note that one is missing.
  for (const char* value : {"35/1 39/1", "35/1 39/0 5/1"}) {
    // Both values are tried with and without a reference, since each would add a different ending:
    // " N" or the note that it is missing.
    for (const bool with_reference : {true, false}) {
      SCOPED_TRACE(std::string(value) + (with_reference ? ", reference N" : ", no reference"));
      const fs::path path = dir.path() / ("odd" + std::to_string(n++) + ".jpg");
      write(path, testing::noise_picture(32, 24, ".jpg"));
      std::vector<testing::ExifField> fields{{"Exif.GPSInfo.GPSLatitude", value}};
      if (with_reference) fields.push_back({"Exif.GPSInfo.GPSLatitudeRef", "N"});
      testing::write_exif(path.string(), fields);
      const auto tags = read_picture_tags(path);
      ASSERT_EQ(tags.size(), 1u);
      const std::string& display = tags[0].display;
      // The exact wording is left open because it belongs to the EXIF reader; only the parts that
      // must not appear are checked.
      EXPECT_FALSE(display.empty());
      EXPECT_EQ(display.find(" deg "), std::string::npos) << display;
      // 39/0 computed as a double would be infinity and print as "inf".
      EXPECT_EQ(display.find("inf"), std::string::npos) << display;
      EXPECT_FALSE(display.ends_with(" N")) << display;
      EXPECT_EQ(display.find("missing]"), std::string::npos) << display;
    }
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
