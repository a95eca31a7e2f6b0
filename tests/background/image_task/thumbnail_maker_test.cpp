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

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Width and height of a JPEG file as libvips reads it back.
std::pair<int, int> jpeg_size(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(image, nullptr);
  if (!image) return {0, 0};
  EXPECT_STREQ(vips_foreign_find_load(path.c_str()), "VipsForeignLoadJpegFile");
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

TEST(ThumbnailMaker, FitsEveryFormatIntoTheBox) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
  };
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
    const fs::path out = dir.path() / (std::string(c.name) + "-thumb");
    auto made = write_thumbnail(dir.path() / c.name, out);
    ASSERT_TRUE(made) << made.error().debug();
    EXPECT_EQ(made->width, c.width);
    EXPECT_EQ(made->height, c.height);
    EXPECT_EQ(jpeg_size(out), std::make_pair(c.width, c.height));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
}

TEST(ThumbnailMaker, RefusesHostilePicturesWithoutLeavingFilesOrNamingThem) {
  TempDir root;
  // The error goes to the log: the library's text keeps its words, but not the user's folder or file name.
  const fs::path folder = root.path() / "PrivateFolderKx3";
  fs::create_directories(folder);
  const std::string jpeg = testing::noise_picture(640, 480, ".jpg");
  struct Case {
    const char* name;
    std::string bytes;
    ThumbnailLimits limits;
  };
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
    if (std::string_view(c.name) != "missing.jpg") write(folder / c.name, c.bytes);
    const fs::path out = root.path() / (std::string(c.name) + "-thumb");
    auto made = write_thumbnail(folder / c.name, out, c.limits);
    ASSERT_FALSE(made);
    const std::string text = made.error().debug();
    EXPECT_EQ(made.error(), AppErrorKind::ImageThumbnailError) << text;
    EXPECT_EQ(text.find("PrivateFolderKx3"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.name), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
  // A folder that cannot take the file is an I/O failure, not a picture failure.
  write(folder / "ok.jpg", jpeg);
  auto made = write_thumbnail(folder / "ok.jpg", root.path() / "no-such-folder" / "x-thumb");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), AppErrorKind::IOError);
}

TEST(PictureTags, ReadsPositionAndDateWithUnitsAndNothingFromUnreadableFiles) {
  TempDir dir;
  const fs::path tagged = dir.path() / "tagged.jpg";
  write(tagged, testing::noise_picture(64, 48, ".jpg"));
  testing::write_exif(tagged.string());
  const auto tags = read_picture_tags(tagged);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "GPSLatitude");
  EXPECT_EQ(tags[0].display.substr(0, 2), "48");
  EXPECT_EQ(tags[0].display.back(), 'N');
  EXPECT_EQ(tags[1].name, "GPSLongitude");
  EXPECT_EQ(tags[1].display.back(), 'E');
  EXPECT_EQ(tags[2].name, "DateTime");
  EXPECT_EQ(tags[2].display, "2024:05:06 07:08:09");

  write(dir.path() / "plain.jpg", testing::noise_picture(64, 48, ".jpg"));
  write(dir.path() / "junk.jpg", std::string("\xFF\xD8\xFF\xE1\xFF\xFF" "Exif\0\0MM", 14) + std::string(300, '\xFF'));
  for (const char* name : {"plain.jpg", "junk.jpg", "absent.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_picture_tags(dir.path() / name).empty());
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
