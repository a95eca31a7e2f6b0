// Deletions that hold, through the program itself: a file trashed or deleted for good while one of its
// transfers is in flight, and a deletion for good killed at each of its steps. The program reaches
// s3rver through a StoreGate, which holds the one request a test picks, so that the program stands at a
// known point while the test acts (or kills it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>

#include "app/gfile/service/permanent_delete.h"
#include "tests/support/folder_chain.h"
#include "tests/transfer/gated_program.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;
using Hold = StoreGate::Hold;

constexpr std::uint64_t MIB4 = 4'194'304;

class DeletionProgram : public GatedProgram<SetUpProgram> {
 protected:
  // do_delete_files of one trash entry, on a thread of its own: its answer, or none when the program
  // went away before it answered.
  std::future<std::optional<std::string>> delete_for_good(const std::string& trash_id) {
    return std::async(std::launch::async, [this, trash_id]() -> std::optional<std::string> {
      auto r = run_->post("do_delete_files", {{"ids", {trash_id}}, {"isDeleteAll", false}});
      if (!r || r->status != 200) return std::nullopt;
      return json::parse(r->body, nullptr, false).value("data", "");
    });
  }
};

// A file trashed while a chunk of its upload is in flight stays in the trash when the upload ends, out
// of its folder, and its deletion for good then takes its rows and every object.
TEST_F(DeletionProgram, AFileTrashedDuringItsUploadStaysTrashed) {
  gate_.hold_when([](const StoreGate::Seen& s) {
    return s.method == "PUT" && s.key.ends_with("/1") ? Hold::Before : Hold::No;
  });
  const std::string id = start_upload("trashed.bin", MIB4 + 1);
  ASSERT_TRUE(gate_.wait_held(60s)) << "the upload's second chunk never came";
  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {id}}}), "OK");
  gate_.release(true);
  ASSERT_TRUE(eventually([&] { return upload_done(id); }, 60s));

  EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + id + "'"), "2");
  const json trash = run_->data("query_to_delete_files");
  ASSERT_EQ(trash["total"], 1);
  EXPECT_EQ(trash["records"][0]["file_id"], id);
  const json listed = run_->data("list_dir_by_pid", {{"pid", "0"}, {"pageNo", 1}, {"pageSize", 10}, {"orderType", 0}});
  EXPECT_EQ(listed["total"], 0) << listed.dump();

  const std::string key = object_key_of(id);
  EXPECT_EQ(bucket_->keys(key).size(), 2u);
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {trash["records"][0]["id"]}}, {"isDeleteAll", false}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + id + "'").empty());
  EXPECT_TRUE(bucket_->keys(key).empty());
}

// A deletion for good during an upload, or during a download, while the store holds one of the
// transfer's requests and answers nothing (a store that stalls): the deletion cuts that request off
// rather than wait it out, no attempt of it follows, and nothing of the file reaches the store or the
// program's folders after it has answered.
TEST_F(DeletionProgram, DeletingForGoodStopsTheFilesTransferFirst) {
  struct Case {
    const char* name;
    const char* held_method;  // the request of the transfer held while the deletion is asked for
  };
  for (const Case& c : {Case{"during its upload", "PUT"}, Case{"during its download", "GET"}}) {
    SCOPED_TRACE(c.name);
    const bool downloading = std::string_view(c.held_method) == "GET";
    const std::uint64_t size = 2 * MIB4 + (downloading ? 11 : 7);  // three chunks
    const std::string held_method = c.held_method;
    const auto is_chunk_1 = [held_method](const StoreGate::Seen& s) {
      return s.method == held_method && s.key.ends_with("/1");
    };
    const auto hold_chunk_1 = [&] {
      gate_.hold_when([is_chunk_1](const StoreGate::Seen& s) { return is_chunk_1(s) ? Hold::Before : Hold::No; });
    };
    std::string id;
    if (downloading) {
      id = upload("down.bin", size, 60s);
      hold_chunk_1();
      ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
    } else {
      hold_chunk_1();
      id = start_upload("up.bin", size);
    }
    ASSERT_TRUE(gate_.wait_held(60s)) << "the transfer's second chunk never came";
    const std::string key = object_key_of(id);
    const std::size_t chunk_1_requests = gate_.count(is_chunk_1);
    EXPECT_EQ(run_->data("delete_files", {{"fileIds", {id}}}), "OK");
    auto answer = delete_for_good(trash_id_of(id));
    // The held request would end by the client's stall limit of 60 s at the earliest.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the deletion waited for the held request";
    ASSERT_EQ(answer.get(), std::optional<std::string>("OK"));
    EXPECT_EQ(gate_.count(is_chunk_1), chunk_1_requests) << "an attempt started after the stop";
    // The store never takes the held request in.
    gate_.release(false);

    const auto gone = [&] {
      EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + id + "'").empty());
      EXPECT_EQ(bucket_->keys(key), std::vector<std::string>{});
      EXPECT_EQ(local_leftovers({id, key}), std::vector<std::string>{});
    };
    gone();
    // A transfer that went on would store or write its next chunks now.
    std::this_thread::sleep_for(2s);
    gone();
  }
}

// The entries a deletion for good is about, the trash entry it starts from, and every key they own.
struct Doomed {
  std::string root;
  std::string trash_id;
  std::vector<std::string> ids;   // the root and everything below it
  std::vector<std::string> keys;  // the object keys of its files
};

// A SIGKILL at each step of a deletion for good, for one file and for a folder: after the restart and
// the next unlock the deletion finishes by itself, a restore asked for meanwhile brings nothing back,
// and every entry is gone with its rows, its objects and its local files.
TEST_F(DeletionProgram, AKillAtEachStepOfADeletionLeavesEveryEntryWholeOrGone) {
  // Folder kill points count the DELETE requests of files: each file of one chunk costs two (its chunk
  // and its bare key), a file of two chunks three.
  struct Case {
    const char* step;
    bool folder;
    int held_delete;  // the held DELETE, counted from 1; 0: the first one after the first batch's rows
    Hold hold;
  };
  const Case cases[] = {
      {"a file, before its first object", false, 1, Hold::Before},
      {"a file, between its objects", false, 2, Hold::Before},
      {"a file, after its last object and before its rows", false, 3, Hold::After},
      {"a folder, after the objects of two of its files", true, 5, Hold::Before},
      {"a folder, after every object and before the rows", true, 8, Hold::After},
      {"a folder, after the rows of its first batch", true, 0, Hold::Before},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ++round;
    Doomed doomed;
    std::vector<std::string> chain_bottoms;  // the keys of the files at the chains' bottoms
    const auto add_file = [&](const std::string& name, std::uint64_t size, const std::string& pid) {
      const std::string id = upload(name, size, 60s, pid);
      doomed.ids.push_back(id);
      doomed.keys.push_back(object_key_of(id));
    };
    const std::uint64_t base = 1000 * round;  // sizes of this round's files: unique in the catalog
    const std::string outside = catalog_.scalar("select count(*) from file_info");
    if (!c.folder) {
      add_file("one.bin", MIB4 + base, "0");
      doomed.root = doomed.ids[0];
    } else {
      doomed.root = folder("0", "tree" + std::to_string(round));
      doomed.ids.push_back(doomed.root);
      add_file("a.bin", base + 1, doomed.root);
      if (c.held_delete == 0) {
        // Two chains of pulled folders, written straight into the catalog, each longer than a batch and
        // with a file at its bottom. Siblings come in no fixed order, but a chain's entries come together,
        // so the file of the chain the walk takes second comes after the first batch's rows.
        for (const char* name : {"left", "right"}) {
          const auto chain = testing::copy_folder_chain(catalog_.path(), folder(doomed.root, name), gfile::DELETION_BATCH + 100);
          doomed.ids.insert(doomed.ids.end(), chain.begin(), chain.end());
          add_file(std::string(name) + ".bin", base + 5 + chain_bottoms.size(), chain.back());
          chain_bottoms.push_back(doomed.keys.back());
        }
      }
      add_file("b.bin", base + 2, doomed.root);
      const std::string inner = folder(doomed.root, "inner");
      doomed.ids.push_back(inner);
      add_file("c.bin", base + 3, inner);
      add_file("d.bin", base + 4, inner);
    }
    ASSERT_EQ(run_->data("delete_files", {{"fileIds", {doomed.root}}}), "OK");
    doomed.trash_id = trash_id_of(doomed.root);
    const std::string entries_before = catalog_.scalar("select count(*) from file_info");

    // After the first batch: the first DELETE of the second chain's file, told by its key, so the rule
    // reads nothing of the catalog while the program writes it (that the first batch's rows are gone is
    // checked after the kill).
    int deletes = 0;
    std::string first_bottom;
    gate_.hold_when([&, held = c.held_delete, hold = c.hold](const StoreGate::Seen& s) {
      if (s.method != "DELETE") return Hold::No;
      if (held != 0) return ++deletes == held ? hold : Hold::No;
      const auto bottom = std::find_if(chain_bottoms.begin(), chain_bottoms.end(),
                                       [&](const std::string& key) { return s.key.find(key) != std::string::npos; });
      if (bottom == chain_bottoms.end()) return Hold::No;
      if (first_bottom.empty()) first_bottom = *bottom;
      return *bottom != first_bottom ? hold : Hold::No;
    });
    auto answer = delete_for_good(doomed.trash_id);
    ASSERT_TRUE(gate_.wait_held(60s)) << "the deletion never reached its step";
    run_->kill();
    EXPECT_FALSE(answer.get()) << "the deletion answered before the kill";
    gate_.release(false);
    if (c.held_delete == 0) {
      EXPECT_LE(std::stoul(catalog_.scalar("select count(*) from file_info")) + gfile::DELETION_BATCH, std::stoul(entries_before))
          << "the first batch's rows were not gone at the kill";
    }

    restart();
    // Asked for before the resumed deletion may have run: it must not bring back what it has begun.
    EXPECT_EQ(run_->data("restore_delete_files", {{"ids", {doomed.trash_id}}}), "OK");
    // The trash row is the last thing the deletion removes: once it has gone with the root's row, the
    // deletion has ended and what it leaves can be checked.
    ASSERT_TRUE(eventually(
        [&] {
          return catalog_.scalar("select (select count(*) from file_info where id = '" + doomed.root +
                                 "') + (select count(*) from file_to_delete where id = '" + doomed.trash_id +
                                 "')") == "0";
        },
        120s))
        << "the deletion did not finish after the unlock";
    std::string id_list;
    for (const auto& id : doomed.ids) id_list += (id_list.empty() ? "'" : ",'") + id + "'";
    EXPECT_EQ(catalog_.scalar("select count(*) from file_info where id in (" + id_list + ")"), "0");
    EXPECT_EQ(catalog_.scalar("select count(*) from file_meta where file_id in (" + id_list + ")"), "0");
    EXPECT_EQ(catalog_.scalar("select count(*) from file_to_delete where id = '" + doomed.trash_id + "'"), "0");
    EXPECT_EQ(catalog_.scalar("select count(*) from file_info"), outside) << "entries outside the deleted tree went";
    std::set<std::string> names(doomed.ids.begin(), doomed.ids.end());
    for (const auto& key : doomed.keys) {
      EXPECT_EQ(bucket_->keys(key), std::vector<std::string>{}) << key;
      names.insert(key);
    }
    EXPECT_EQ(local_leftovers(names), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvel_depot_lib::test
