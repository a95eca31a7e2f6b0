#include "app/gfile/direct_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/file_content.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::gfile {
namespace {

std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Each write sequence must leave exactly its bytes in the file, whether a piece goes straight to the disk
// (whole blocks from aligned memory at a block edge) or through the cache (a tail, a piece from memory
// that is not aligned, a write after the file left direct writes).
TEST(DirectFile, WritesLeaveExactlyTheirBytes) {
  const orvel_depot_lib::testing::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;
    std::size_t misalign;  // the pieces start this many bytes into aligned memory
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0},
      {"one tail", {100}, 0},
      {"whole blocks", {DIRECT_BLOCK, 4 * DIRECT_BLOCK}, 0},
      {"blocks with a tail, then more", {3 * DIRECT_BLOCK + 17, 2 * DIRECT_BLOCK, 5}, 0},
      {"memory off the block edge", {2 * DIRECT_BLOCK, DIRECT_BLOCK + 1}, 3},
      {"a chunk file's length", {4'198'400}, 0},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].what);
    const auto path = dir.path() / ("f" + std::to_string(n));
    auto file = DirectFile::create(path, "test file");
    ASSERT_TRUE(file);
    std::string expected;
    for (std::size_t p = 0; p < cases[n].pieces.size(); ++p) {
      const std::string bytes = pattern(cases[n].pieces[p], static_cast<unsigned>(10 * n + p));
      AlignedBuffer memory;
      ASSERT_TRUE(memory.reserve(bytes.size() + cases[n].misalign));
      std::memcpy(memory.data() + cases[n].misalign, bytes.data(), bytes.size());
      ASSERT_TRUE(file->write(ByteView(memory.data() + cases[n].misalign, bytes.size())));
      expected += bytes;
    }
    ASSERT_TRUE(file->close());
    EXPECT_EQ(orvel_depot_lib::testing::read_file(path), expected);
  }
}

TEST(DirectFile, CreateReplacesAnOldFileAndFailsClearlyWhereItCannot) {
  const orvel_depot_lib::testing::TempDir dir;
  const auto path = dir.path() / "f";
  ASSERT_TRUE(write_whole_file(path, as_bytes(pattern(3 * DIRECT_BLOCK, 1)), "test file"));
  ASSERT_TRUE(write_whole_file(path, as_bytes("short"), "test file"));
  EXPECT_EQ(orvel_depot_lib::testing::read_file(path), "short");

  auto missing = DirectFile::create(dir.path() / "no-such-folder" / "f", "test file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().key(), "error.io.error");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
