// The browsing and editing commands through the program's bridge, on one real catalog set up once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "tests/browse/program/browse_program.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

// The key goes into the JSON text unescaped, so a line break in it must be passed as a backslash
// and an n. Answers are compared as whole strings, which also fixes the order of their fields.
std::string fail(const std::string& key) { return R"({"code":"FAIL","msg":")" + key + R"(","data":null})"; }
const std::string OK = R"({"code":"SUCCESS","msg":null,"data":"OK"})";

// The tests share one program and one catalog, and rows stay from test to test. Each test
// therefore works below a folder of its own in the root, and where a command looks across the
// whole catalog it compares with a count taken before or uses names and times no other test has.
class Browse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { program_ = new BrowseProgram(); }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite; the pointer is null outside them.
  static BrowseProgram& p() { return *program_; }
  static const orvel_depot_lib::testing::HeadlessProgram& run() { return program_->run(); }

  // Arguments are named in camel case, while the answers use snake case, such as page_no.
  static json list(const std::string& pid, int order, int page_no, int size) {
    return run().data("list_dir_by_pid", {{"pid", pid}, {"orderType", order}, {"pageNo", page_no}, {"pageSize", size}});
  }
  static json prev_next(const std::string& id, const std::string& pid, int order) {
    return run().data("get_prev_next_file", {{"fileId", id}, {"pid", pid}, {"orderType", order}});
  }

 private:
  static BrowseProgram* program_;
};
BrowseProgram* Browse::program_ = nullptr;

TEST_F(Browse, ListingOrdersPagesAndDetails) {
  const std::string top = p().folder("0", "listing");
  // The last two arguments are the size and the mtime. Here b.jpg has size 30 and time 3.
  const std::string b = p().file(top, "b.jpg", 106, 1, 30, 3);
  const std::string zed = p().folder(top, "Zed");
  const std::string a = p().file(top, "a.jpg", 106, 1, 10, 4);
  const std::string ae = p().file(top, "Ä.jpg", 106, 1, 20, 2);
  const std::string trashed = p().file(top, "gone.jpg", 106, 2);
  p().file(top, "uploading.jpg", 106, 3);
  const json zed_row = list(top, 0, 1, 10)["records"][0];
  const std::uint64_t zed_mtime = zed_row["mtime"];
  ASSERT_GT(zed_mtime, 4u);  // the folder was made now, the files carry small test times

  struct Case {
    int order;
    std::vector<std::string> names;
  };
  // Times fall as the names rise in byte order (Zed, a, b, then Ä, whose first UTF-8 byte is above
  // ASCII), so orders 0 and 3 expect the same list, and so do 1 and 2. Sizes 10, 20 and 30 put
  // Ä.jpg between a and b, which sets orders 4 and 5 apart.
  for (const Case& c : {Case{0, {"Zed", "a.jpg", "b.jpg", "Ä.jpg"}}, Case{1, {"Ä.jpg", "b.jpg", "a.jpg", "Zed"}},
                        Case{2, {"Ä.jpg", "b.jpg", "a.jpg", "Zed"}}, Case{3, {"Zed", "a.jpg", "b.jpg", "Ä.jpg"}},
                        Case{4, {"Zed", "a.jpg", "Ä.jpg", "b.jpg"}}, Case{5, {"b.jpg", "Ä.jpg", "a.jpg", "Zed"}},
                        Case{9, {"Zed", "a.jpg", "b.jpg", "Ä.jpg"}}}) {
    SCOPED_TRACE(c.order);
    const json page = list(top, c.order, 1, 10);
    EXPECT_EQ(record_names(page), c.names);
    // The trashed file (status 2) and the uploading one (status 3) are left out of the total as
    // well as the records.
    EXPECT_EQ(page["total"], 4);
  }
  // Four entries in pages of three leave one for page 2, and order 1 puts Zed last.
  const json second = list(top, 1, 2, 3);
  EXPECT_EQ(record_names(second), std::vector<std::string>{"Zed"});
  EXPECT_EQ(second["page_no"], 2);
  EXPECT_EQ(second["page_size"], 3);
  // A page past the end is an empty answer, not an error.
  EXPECT_TRUE(list(top, 3, 99, 3)["records"].empty());

  // Paging and order arguments outside their ranges are refused with their validation lines.
  struct Bad {
    int order, page_no, size;
    std::string msg;
  };
  // Each bad value lies just outside its range or far from it: order 9 and size 100 are accepted
  // elsewhere in these tests, 10 and 101 are not. Two bad fields give two lines, page_no before
  // page_size.
  for (const Bad& bad : {Bad{10, 1, 10, "order_type: all.files.error.order.type.invalid"},
                         Bad{0, 0, 10, "page_no: error.page.no.invalid"}, Bad{0, 1, 101, "page_size: error.page.size.invalid"},
                         Bad{0, -5, 0, "page_no: error.page.no.invalid\\npage_size: error.page.size.invalid"},
                         Bad{0, 10'000'000, -1, "page_no: error.page.no.invalid\\npage_size: error.page.size.invalid"}}) {
    EXPECT_EQ(run().call("list_dir_by_pid", {{"pid", top}, {"orderType", bad.order}, {"pageNo", bad.page_no},
                                             {"pageSize", bad.size}}),
              fail(bad.msg));
  }

  // The local-copy flag: a file whose downloaded copy lies at its place below the download root.
  const auto local = std::filesystem::path(p().folders().download_dir) / "listing" / "a.jpg";
  std::filesystem::create_directories(local.parent_path());
  std::ofstream(local) << "x";
  // A directory at the folder's place must not raise the flag, which is expected for the file
  // a.jpg alone.
  std::filesystem::create_directories(local.parent_path() / "Zed");
  const json flagged = list(top, 0, 1, 10);
  for (const json& item : flagged["records"]) {
    EXPECT_EQ(item["is_local_exists"], item["id"] == a) << item.dump();
  }

  // Details: any status; an id without a row, or one that no id can be, is not found.
  const json details = run().data("get_file_info", {{"id", trashed}});
  EXPECT_EQ(details["name"], "gone.jpg");
  EXPECT_EQ(details["is_file"], true);
  EXPECT_EQ(details["meta"], nullptr);
  // Malformed ids get the same answer as a well-formed one without a row, so this command has no
  // validation message of its own for them.
  for (const std::string id : {"01HNOROW000000000000000000", "../x", "' or 1=1 --", ""}) {
    EXPECT_EQ(run().call("get_file_info", {{"id", id}}), fail("error.gfile.file.not.exists")) << id;
  }

  // The folder picker's listing: everything but the trash, a fixed total, newest first only for 0.
  const json folders = run().data("query_folders", {{"pid", top}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 10}});
  // The total stays 10000 although five records come back: the four listed above and the file
  // still uploading.
  EXPECT_EQ(folders["total"], 10000);
  EXPECT_EQ(record_names(folders).size(), 5u);
  EXPECT_EQ(record_names(folders).front(), "Zed");
  (void)b;
  (void)ae;
  (void)zed;
}

TEST_F(Browse, CreateFolderAndRename) {
  const std::string top = p().folder("0", "naming");
  const std::string first = p().folder(top, "Photos");
  const std::string file = p().file(top, "Photos(1)", 106, 2);  // a trashed entry holds its name
  // "Photos" is taken, and so is "Photos(1)" by the trashed file, so the third folder gets the
  // next free number. The row holds its name as bytes.
  EXPECT_EQ(p().row(p().folder(top, "Photos")).name, Bytes({'P', 'h', 'o', 't', 'o', 's', '(', '2', ')'}));
  std::string long_name;
  // The limit counts characters, not bytes: 255 of these take 765 bytes in UTF-8 and pass, while
  // one more is refused below.
  for (int i = 0; i < 255; ++i) long_name += "名";
  EXPECT_EQ(gfile::name_string(p().row(p().folder(top, long_name))), long_name);

  struct Refusal {
    json args;
    std::string msg;
  };
  // Checks of one field are joined by a comma, as for the empty store id, which fails both for its
  // length and its form. A rule about the characters of the name is reported under __all__ instead
  // of a field.
  const std::vector<Refusal> refusals = {
      {{{"pid", top}, {"name", "a/b"}, {"isEncrypt", false}, {"storeId", p().store_id()}}, "__all__: error.gfile.name.invalid"},
      {{{"pid", top}, {"name", "say \"hi\""}, {"isEncrypt", false}, {"storeId", p().store_id()}},
       "__all__: error.gfile.name.invalid"},
      {{{"pid", top}, {"name", long_name + "名"}, {"isEncrypt", false}, {"storeId", p().store_id()}},
       "name: all.files.error.name.length"},
      {{{"pid", top}, {"name", "x"}, {"isEncrypt", false}, {"storeId", ""}},
       "store_id: all.files.error.store.id.length, all.files.error.store.id.invalid"},
      {{{"pid", "../.."}, {"name", "x"}, {"isEncrypt", false}, {"storeId", p().store_id()}},
       "pid: all.files.error.pid.invalid"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(run().call("create_dir", r.args), fail(r.msg)) << r.args.dump();

  // Rename: a taken name (its own included) is refused, a free one with a slash is taken as it is.
  const auto before = p().row(first);
  // The trashed file still holds "Photos(1)". Unlike creation, a rename does not look for a free
  // number but refuses.
  EXPECT_EQ(run().call("rename_file", {{"fileId", first}, {"name", "Photos(1)"}}), fail("error.gfile.file.name.exists"));
  EXPECT_EQ(run().call("rename_file", {{"fileId", first}, {"name", "Photos"}}), fail("error.gfile.file.name.exists"));
  EXPECT_EQ(run().call("rename_file", {{"fileId", first}, {"name", "a/b: \"c\""}}), OK);
  const auto after = p().row(first);
  EXPECT_EQ(gfile::name_string(after), "a/b: \"c\"");
  // Renaming moves mtime forward and leaves the creation time and the folder as they were.
  EXPECT_GT(after.mtime, before.mtime);
  EXPECT_EQ(after.ctime, before.ctime);
  EXPECT_EQ(after.pid, before.pid);
  EXPECT_EQ(run().call("rename_file", {{"fileId", "01HNOROW000000000000000000"}, {"name", "x"}}),
            fail("error.gfile.file.not.exists"));
  // An id of the wrong form fails validation, before any lookup could answer that the file does
  // not exist.
  EXPECT_EQ(run().call("rename_file", {{"fileId", "a.b"}, {"name", "x"}}), fail("file_id: all.files.error.pid.invalid"));
  EXPECT_EQ(run().call("rename_file", {{"fileId", file}, {"name", ""}}), fail("name: all.files.error.name.length"));
}

TEST_F(Browse, MoveAndCopy) {
  // top ── A ── B ── C        top ── D        top ── f.jpg (file)
  const std::string top = p().folder("0", "moving");
  const std::string a = p().folder(top, "A");
  const std::string b = p().folder(a, "B");
  const std::string c = p().folder(b, "C");
  const std::string d = p().folder(top, "D");
  const std::string f = p().file(top, "f.jpg");
  const std::string no_row = "01HNOROW000000000000000000";

  struct Case {
    std::string command;
    std::vector<std::string> ids;
    std::string to;
    std::string answer;
  };
  // One bad id refuses the whole call: D could go into C, but A lies above C, so neither moves.
  // The copy of D with a missing id is the case where work already begun has to be undone.
  const std::vector<Case> refused = {
      {"move_files", {}, d, fail("error.invalid.parameter")},
      {"copy_files", {a}, "", fail("error.invalid.parameter")},
      {"move_files", {a}, a, fail("error.gfile.dest.file.invalid")},
      {"copy_files", {a}, a, fail("error.gfile.dest.file.invalid")},
      {"move_files", {d, a}, c, fail("error.gfile.dest.file.invalid")},  // into a descendant
      {"copy_files", {a}, b, fail("error.gfile.dest.file.invalid")},
      {"move_files", {d}, f, fail("error.gfile.dest.file.invalid")},  // into a file
      {"copy_files", {d}, f, fail("error.gfile.dest.file.invalid")},
      {"move_files", {d}, no_row, fail("error.gfile.file.not.exists")},
      {"copy_files", {d, no_row}, top, fail("error.gfile.file.not.exists")},
      {"move_files", {"0"}, d, fail("error.gfile.dest.file.invalid")},
  };
  for (const Case& k : refused) {
    EXPECT_EQ(run().call(k.command, {{"fileIds", k.ids}, {"toFileId", k.to}}), k.answer) << k.command << " " << k.to;
  }
  // Nothing of the refused calls stayed: the failed copy of D (before the missing id) was taken back.
  EXPECT_EQ(p().names_in(top).size(), 3u);

  // Move B (with C below it) across to D, and f into the root: rows get their new folder and mtime.
  const auto b_before = p().row(b);
  // A move answers with the id of the target folder, where a copy answers "OK".
  EXPECT_EQ(run().call("move_files", {{"fileIds", {b}}, {"toFileId", d}}), R"({"code":"SUCCESS","msg":null,"data":")" + d + R"("})");
  EXPECT_EQ(p().row(b).pid, d);
  EXPECT_GT(p().row(b).mtime, b_before.mtime);
  // C keeps B as its folder; moving a tree changes the row of its top alone.
  EXPECT_EQ(p().row(c).pid, b);
  run().data("move_files", {{"fileIds", {f}}, {"toFileId", "0"}});
  EXPECT_EQ(p().row(f).pid, "0");
  // Moving into the folder it is in already changes nothing.
  const auto still = p().row(b);
  run().data("move_files", {{"fileIds", {b, no_row}}, {"toFileId", d}});
  // Had the row been written again, it would show a newer mtime, or a numbered name if B had been
  // taken to clash with itself.
  EXPECT_EQ(p().row(b).mtime, still.mtime);
  EXPECT_EQ(p().row(b).name, still.name);

  // Copies: new rows with mtime = now and local src, sharing the file's objects; a folder alone.
  const std::string g = p().file(top, "g.jpg");
  // Naming g twice makes two copies. The target already holds g.jpg and D, so the copies become
  // g.jpg(1), g.jpg(2) and D(1), with the number after the extension.
  EXPECT_EQ(run().call("copy_files", {{"fileIds", {g, g, d}}, {"toFileId", top}}), OK);
  std::multiset<std::string> names;
  for (const auto& n : p().names_in(top)) names.insert(n);
  // A multiset, so that two rows with one name would show up as a difference.
  EXPECT_EQ(names, (std::multiset<std::string>{"A", "D", "D(1)", "g.jpg", "g.jpg(1)", "g.jpg(2)"}));
  const auto source = p().row(g);
  const auto source_meta = *gfile::FileMetaTable::select_by_file_id(p().catalog().db, g);
  const json copied = list(top, 0, 1, 10);
  for (const json& item : copied["records"]) {
    const auto row = p().row(item["id"]);
    // D holds B by now, yet its copy is empty: the folder's contents are not copied with it.
    if (item["name"] == "D(1)") EXPECT_TRUE(list(item["id"], 0, 1, 10)["records"].empty());
    if (item["name"] == "g.jpg(1)") {
      // Both rows point at one stored object, which is why the copy's meta must carry the same
      // nonce as the source's.
      EXPECT_EQ(row.object_key, source.object_key);
      EXPECT_EQ(row.src, "");
      EXPECT_GT(row.mtime, source.mtime);
      EXPECT_EQ(row.ctime, source.ctime);
      EXPECT_EQ(row.size, source.size);
      const auto meta = *gfile::FileMetaTable::select_by_file_id(p().catalog().db, item["id"].get<std::string>());
      ASSERT_TRUE(meta && source_meta);
      EXPECT_EQ(meta->nonce, source_meta->nonce);
      EXPECT_GT(meta->mtime, source_meta->mtime);
    }
  }
}

TEST_F(Browse, FavouritesAndPlaylist) {
  const std::string top = p().folder("0", "likes");
  const std::string x = p().file(top, "x.mp3", 300);
  const std::string y = p().file(top, "y.mp3", 300, 2);  // in the trash: still listed
  EXPECT_EQ(run().call("star_files", {{"fileIds", json::array()}}), OK);
  // Favourites cover the whole catalog, so the count below is relative to what is already there.
  const json before = run().data("query_favorite_files", {{"pageNo", 1}, {"pageSize", 100}});
  EXPECT_EQ(run().call("star_files", {{"fileIds", {x, y, "01HNOROW000000000000000000"}}}), OK);
  EXPECT_EQ(run().call("star_files", {{"fileIds", {x}}}), OK);
  const json favourites = run().data("query_favorite_files", {{"pageNo", 0}, {"pageSize", 100}});
  // The first call adds three entries, one of them for an id without a file row, and the second
  // adds x again: 3 + 1 = 4. Repeated ids are not merged.
  EXPECT_EQ(favourites["total"], before["total"].get<int>() + 4);
  // Page 0 is answered as page 1 here, while the folder listing refuses it.
  EXPECT_EQ(favourites["page_no"], 1);
  const auto ids = record_ids(favourites);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), x), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), y), 1);
  const json none = run().data("query_favorite_files", {{"pageNo", 1}, {"pageSize", 0}});
  EXPECT_TRUE(none["records"].empty());
  // A size of 0 returns no records, yet the answer states a page size of 10.
  EXPECT_EQ(none["page_size"], 10);

  EXPECT_EQ(run().call("clean_playlist"), OK);
  // An empty list is refused for the playlist but accepted for favourites.
  EXPECT_EQ(run().call("add_play_list", {{"fileIds", json::array()}}), fail("error.invalid.parameter"));
  EXPECT_EQ(run().call("add_play_list", {{"fileIds", {x, "01HNOROW000000000000000000"}}}), OK);
  // Gives the next call a later time, as the order checked below depends on the age of the
  // entries.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(run().call("add_play_list", {{"fileIds", {y, x}}}), OK);
  const auto playlist = record_ids(run().data("query_playlist"));
  // Four ids were added, but the one without a file row is not listed: x from the first call, y
  // and x from the second.
  ASSERT_EQ(playlist.size(), 3u);
  EXPECT_EQ(playlist.back(), x);  // the oldest entry last
  EXPECT_EQ(run().call("clean_playlist"), OK);
  EXPECT_TRUE(run().data("query_playlist").empty());
}

TEST_F(Browse, PreviousAndNextStepOverFinishedPicturesOnly) {
  const std::string top = p().folder("0", "pictures");
  const std::string a = p().file(top, "a.jpg", 106, 1, 1, 30);
  // This file and ab.jpg have times between those of the pictures. If either were counted, the row
  // numbers and neighbours below would shift.
  const std::string hidden = p().file(top, "aa.jpg", 106, 2, 1, 25);  // in the trash, between a and b
  const std::string b = p().file(top, "b.jpg", 106, 1, 3, 20);
  p().file(top, "ab.jpg", 106, 0, 1, 15);                              // not uploaded yet
  const std::string c = p().file(top, "c.jpg", 106, 1, 2, 10);
  const std::string song = p().file(top, "b.mp3", 300, 1, 9, 40);

  using Pair = std::pair<int, std::string>;
  // Reduces the answer to pairs of row number and id, so that a case can be compared in one step.
  auto window = [](const json& r) {
    std::vector<Pair> out;
    for (const auto& e : r["prev_next_ids"]) out.emplace_back(e["rownum"].get<int>(), e["id"].get<std::string>());
    return out;
  };
  struct Case {
    std::string id;
    int order;
    int row_num;
    std::vector<Pair> ids;
  };
  // Orders 0 and 1 number the pictures from 0, orders 3, 4 and 7 from 1: b is row 1 under order 0
  // and row 2 under order 3. The window holds the picture with its neighbours and is one shorter
  // at either end. By size the order is a 1, c 2, b 3, so under order 4 c stands in the middle.
  for (const Case& k : {Case{a, 0, 0, {{0, a}, {1, b}}}, Case{b, 0, 1, {{0, a}, {1, b}, {2, c}}},
                        Case{c, 0, 2, {{1, b}, {2, c}}}, Case{c, 1, 0, {{0, c}, {1, b}}},
                        Case{song, 0, 3, {{2, c}}}, Case{hidden, 0, 3, {{2, c}}},  // not among them: after the last
                        Case{a, 3, 1, {{1, a}, {2, b}}}, Case{b, 3, 2, {{1, a}, {2, b}, {3, c}}},
                        Case{b, 7, 2, {{1, a}, {2, b}, {3, c}}}, Case{c, 4, 2, {{1, a}, {2, c}, {3, b}}}}) {
    SCOPED_TRACE(std::to_string(k.order) + " " + k.id);
    const json r = prev_next(k.id, top, k.order);
    EXPECT_EQ(r["row_num"], k.row_num);
    EXPECT_EQ(window(r), k.ids);
  }
  // Under order 0 an id that is not among the pictures was placed after the last one; under order
  // 3 the same ids are refused.
  for (const std::string& id : {hidden, song, std::string("nobody")}) {
    EXPECT_EQ(run().call("get_prev_next_file", {{"fileId", id}, {"pid", top}, {"orderType", 3}}),
              fail("error.invalid.parameter"));
  }
  const std::string empty = p().folder(top, "empty");
  // With order 0 and no pictures at all, even an unknown id gives an empty window at row 0.
  EXPECT_EQ(prev_next("x", empty, 0), (json{{"row_num", 0}, {"prev_next_ids", json::array()}}));
}

TEST_F(Browse, RecentFilesSearchAndHistory) {
  const std::string top = p().folder("0", "finding");
  // These times lie far in the future, so the four files are the newest of the catalog whatever
  // the other tests have added.
  p().file(top, "100%_sure.txt", 99, 1, 1, 5'000'000'000'000);
  p().file(top, "100 sure.txt", 99, 1, 1, 5'000'000'000'001);
  p().file(top, "照片_2024.jpg", 106, 1, 1, 5'000'000'000'002);
  p().file(top, "pending.txt", 99, 0, 1, 5'000'000'000'003);

  const json recent = run().data("query_recent_files", {{"pageNo", 0}, {"pageSize", 2}});
  // pending.txt is the newest but has status 0, so it is passed over and the two places go to
  // finished files.
  EXPECT_EQ(record_names(recent), (std::vector<std::string>{"照片_2024.jpg", "100 sure.txt"}));
  EXPECT_EQ(recent["page_no"], 1);
  const json none = run().data("query_recent_files", {{"pageNo", -3}, {"pageSize", -1}});
  EXPECT_TRUE(none["records"].empty());

  struct Case {
    std::string key;
    std::set<std::string> names;
  };
  // The wildcards of LIKE stay active in the key: "100%" also finds "100 sure.txt", and the
  // underscore in "100_s" stands for the space. A backslash does not escape them, or the third key
  // would find the names with an underscore. The last key is matched as plain text and does not
  // act as SQL.
  for (const Case& k : {Case{"100%", {"100%_sure.txt", "100 sure.txt"}}, Case{"100_s", {"100 sure.txt"}},
                        Case{"%\\_%", {}}, Case{"照片", {"照片_2024.jpg"}}, Case{"pending", {}},
                        Case{"' OR 1=1 --", {}}}) {
    SCOPED_TRACE(k.key);
    const json page = run().data("search", {{"keyWord", k.key}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 100}});
    const auto names = record_names(page);
    // Search takes no folder, so a file of another test whose name matches one of these keys would
    // break the comparison.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), k.names);
    EXPECT_EQ(page["total"], k.names.size());
  }
  // The requested page is applied.
  const json paged = run().data("search", {{"keyWord", "100"}, {"orderType", 0}, {"pageNo", 2}, {"pageSize", 1}});
  // Two names contain "100"; page 2 of size 1 holds one of them while the total still counts both.
  EXPECT_EQ(paged["records"].size(), 1u);
  EXPECT_EQ(paged["total"], 2);

  const json history = run().data("search_history");
  std::set<std::string> words;
  for (const auto& r : history["records"]) {
    std::string word;
    // The word comes as an array of byte numbers, which are put together again to UTF-8 text.
    for (const auto& b : r["search_for"]) word += static_cast<char>(b.get<int>());
    words.insert(word);
  }
  // The seven different keys searched above fit into the history's page of ten.
  EXPECT_EQ(history["records"].size(), words.size());  // each word once
  EXPECT_TRUE(words.contains("照片"));
  EXPECT_TRUE(words.contains("100"));
  // The history statement has no count form that reads as a number, so the page counts nothing.
  EXPECT_EQ(history["total"], 0);
  EXPECT_EQ(history["page_no"], 1);
  EXPECT_EQ(history["page_size"], 10);
  EXPECT_EQ(history["do_count"], true);
}

TEST_F(Browse, ConcurrentWritesIntoOneFolderNeverShareAName) {
  const std::string top = p().folder("0", "crowded");
  const std::string other = p().folder("0", "elsewhere");
  std::vector<std::string> movers;
  std::vector<std::string> renamed;
  // The four folders get numbered names in elsewhere, so several of them clash with the new
  // folders when they arrive in crowded.
  for (int i = 0; i < 4; ++i) movers.push_back(p().folder(other, "same"));
  for (int i = 0; i < 4; ++i) renamed.push_back(p().folder(top, "r" + std::to_string(i)));
  std::vector<std::thread> calls;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Calls 0 to
    // 7 create, 8 to 11 move movers 0 to 3, and 12 to 15 rename folders 0 to 3.
    calls.emplace_back([&, i] {
      if (i < 8) {
        run().call("create_dir", {{"pid", top}, {"name", "same"}, {"isEncrypt", false}, {"storeId", p().store_id()}});
      } else if (i < 12) {
        run().call("move_files", {{"fileIds", {movers[i - 8]}}, {"toFileId", top}});
      } else {
        // Number 9 is one that the twelve creations and moves may also reach, so the renames
        // compete with them as well as with each other. Answers are not checked, since a rename
        // that comes too late is refused.
        run().call("rename_file", {{"fileId", renamed[i - 12]}, {"name", "same(9)"}});
      }
    });
  }
  // The names are read after the last call has ended, so the check sees the final state.
  for (auto& t : calls) t.join();
  const auto names = p().names_in(top);
  const std::set<std::string> distinct(names.begin(), names.end());
  // The set drops repeats, so equal sizes mean that no two entries of the folder share a name.
  EXPECT_EQ(distinct.size(), names.size());
  // Eight creations and four moves, and at most one rename to same(9): none when others took it first.
  const auto same = std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("same"); });
  EXPECT_TRUE(same == 12 || same == 13) << same;
}

}  // namespace
}  // namespace orvel_depot_lib::test
