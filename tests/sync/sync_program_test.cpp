// The program's own sync loop: started at start-up, idle while the key is locked, pushing the first-run
// set-up to the sync server, so that a second device of the account takes the same identity; two running
// programs of one account share what either makes, and a rename on each side ends the same on both; it
// stops with the program and leaves no secret in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "app/app_folders.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "platform/log/log.h"
#include "tests/background/test_pictures.h"
#include "tests/support/catalog_file.h"
#include "tests/support/eventually.h"
#include "tests/support/file_content.h"
#include "tests/support/headless_program.h"
#include "tests/sync/sync_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvel_depot_lib::testing::CatalogFile;
using orvel_depot_lib::testing::eventually;
using orvel_depot_lib::testing::HeadlessProgram;
using orvel_depot_lib::testing::read_file;
using orvel_depot_lib::testing::write_file;

constexpr const char* STORE_SECRET = "sync-program-store-secret-0123456789";

AppFolders folders_of(const TempDir& home) {
  return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return home.path().string();
    return std::nullopt;
  });
}

json setup_request(const SyncServer& server) {
  return {{"name", "tester"},
          {"password", DEVICE_PASSWORD},
          {"lang", "en"},
          {"cacheSize", 512},
          {"storeType", 9},
          {"storeName", "local s3"},
          {"accessKey", "S3RVER"},
          {"secretKey", STORE_SECRET},
          {"region", "us-east-1"},
          {"bucketName", "orvel-test"},
          {"endpoint", "127.0.0.1:" + std::to_string(service_port("s3_port"))},
          {"syncUrl", server.url()},
          {"syncAccessKey", server.access_key()},
          {"syncSecretKey", server.secret_key()}};
}

// Neither what the runs printed (`logged`) nor the log files of `homes` hold the password, the main key,
// the password check value, a store or sync secret, or a signed Authorization value.
void expect_no_secret_logged(const SyncServer& server, std::string logged,
                             std::vector<const TempDir*> homes) {
  std::vector<std::string> secrets{DEVICE_PASSWORD, server.secret_key(), STORE_SECRET,
                                   "Credential=",   "Signature=",        "HMAC-SHA256 "};
  for (const TempDir* home : homes) {
    logged += read_file(std::filesystem::path(folders_of(*home).log_dir) / log::LOG_FILE_NAME);
    const auto settings =
        CatalogFile(*home).rows("select s.nonce, u.password from settings s, user_settings u");
    ASSERT_EQ(settings.size(), 1u);
    ASSERT_FALSE(settings[0][1].empty());
    secrets.push_back(settings[0][1]);
    const auto key = crypt_util::derive_main_key(DEVICE_PASSWORD, settings[0][0]);
    ASSERT_TRUE(key);
    secrets.push_back(hex_encode(*key));
    secrets.push_back(base64_encode(*key));
  }
  ASSERT_NE(logged.find("sync_file_info_table"), std::string::npos);
  for (const std::string& secret : secrets) EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

class Device : public HeadlessProgram {
 public:
  explicit Device(const TempDir& home) : HeadlessProgram(home, {{"ORVEL_DEPOT_CA_FILE", service_text("ca_file")}}) {}
};

TEST(SyncLoop, TheProgramPushesItsSetUpSoASecondDeviceJoinsTheAccountAndIdlesWhileLocked) {
  SyncServer server;
  TempDir home_a, home_b;
  std::string logged;
  json store_a;
  {
    Device a(home_a);
    store_a = a.data("app_setup", setup_request(server));
    ASSERT_TRUE(store_a.is_string());
    // The loop's passes push the set-up's settings and store rows.
    EXPECT_TRUE(eventually(
        [&] { return server.rows("Settings").size() == 1 && server.rows("StoreInfos").size() == 1; }, 30s));
    EXPECT_GE(server.stats()["by"].value("Query FileInfos", 0), 1);
    logged += a.stop();
  }
  {
    Device b(home_b);
    EXPECT_EQ(b.data("app_setup", setup_request(server)), store_a);
    EXPECT_EQ(b.data("query_base_settings")["user_code"], server.rows("Settings")[0]["user_code"]);
    logged += b.stop();
  }
  {
    // After a restart the key is locked: the loop wakes but sends nothing until the password is given.
    Device a(home_a);
    const int before = server.requests();
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(server.requests(), before);
    EXPECT_EQ(a.data("validate_password", {{"password", DEVICE_PASSWORD}}), true);
    EXPECT_TRUE(eventually([&] { return server.requests() > before; }, 30s));
    logged += a.stop();
  }

  expect_no_secret_logged(server, logged, {&home_a, &home_b});
}

// Passes come one at a time, each starting its interval after the previous one ended: a pass held up by
// a stalled answer keeps the next one waiting for as long as the stall lasts.
TEST(SyncLoop, PassesWaitTheirIntervalAndNeverOverlap) {
  SyncServer server;
  TempDir home;
  Device device(home);
  ASSERT_TRUE(device.data("app_setup", setup_request(server)).is_string());
  ASSERT_TRUE(eventually([&] { return server.rows("StoreInfos").size() == 1; }, 30s));

  // Every pass asks for the file rows once; 12 s hold at most three pass starts 5 s apart.
  const auto passes = [&] { return server.stats()["by"].value("Query FileInfos", 0); };
  const int passes_before = passes();
  std::this_thread::sleep_for(12s);
  EXPECT_GE(passes() - passes_before, 1);
  EXPECT_LE(passes() - passes_before, 3);

  // The next answer stalls for 12 s: meanwhile no other request goes out, though the interval has passed.
  server.script(json::array({{{"status", 500}, {"body", ""}, {"delay", 12}}}));
  const int before = server.requests();
  ASSERT_TRUE(eventually([&] { return server.requests() > before; }, 10s));
  const int stalled = server.requests();
  std::this_thread::sleep_for(9s);
  EXPECT_EQ(server.requests(), stalled);
  // Once it is answered the pass goes on.
  EXPECT_TRUE(eventually([&] { return server.requests() > stalled; }, 30s));
  device.stop();
}

// The rows of the synced tables that both devices must end with alike: ids, change times and the sealed
// bytes as they travelled.
const std::vector<std::pair<std::string, std::string>> SYNCED_COLUMNS{
    {"file_info", "id, mtime, pid, status, hex(name)"},
    {"file_meta", "id, mtime, file_id, nonce, thumb_file_key"},
    {"file_star", "id, mtime, file_id"},
    {"playlist", "id, mtime, file_id"},
    {"file_tag", "id, mtime, file_id, hex(tag_name), hex(tag_display_value)"}};

bool same_synced_rows(const TempDir& a, const TempDir& b) {
  return std::all_of(SYNCED_COLUMNS.begin(), SYNCED_COLUMNS.end(), [&](const auto& table) {
    const std::string sql = "select " + table.second + " from " + table.first + " order by id";
    return CatalogFile(a).rows(sql) == CatalogFile(b).rows(sql);
  });
}

// The name → id of the records of a listing page (or of an array of records).
std::map<std::string, std::string> ids_by_name(const json& page) {
  std::map<std::string, std::string> out;
  for (const json& record : page.is_object() ? page["records"] : page) {
    out[record.value("name", "")] = record.value("id", "");
  }
  return out;
}

json listing(const Device& device, const std::string& pid) {
  return device.data("list_dir_by_pid", {{"pid", pid}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 100}});
}

// The server's mtime of row `id` of `variant`, as text ("" when it holds none).
std::string server_mtime(SyncServer& server, const std::string& variant, const std::string& id) {
  for (const json& row : server.rows(variant)) {
    if (row.value("id", "") == id && row.contains("mtime"))
      return std::to_string(row["mtime"].get<std::uint64_t>());
  }
  return "";
}

TEST(SyncLoop, TwoProgramsOfOneAccountShareTheirChangesAndCrossedRenamesEndWithTheLaterOnBoth) {
  SyncServer server;
  TempDir home_a, home_b, sources;
  const CatalogFile catalog_a(home_a), catalog_b(home_b);
  std::string logged;
  Device a(home_a);
  const json store = a.data("app_setup", setup_request(server));
  ASSERT_TRUE(store.is_string());
  // b joins the account once a's loop has pushed the set-up.
  ASSERT_TRUE(eventually([&] { return server.rows("StoreInfos").size() == 1; }, 30s));
  auto b = std::make_unique<Device>(home_b);
  ASSERT_EQ(b->data("app_setup", setup_request(server)), store);

  // On a: a folder, a text file and a picture in it (whose EXIF fields the background job turns into
  // tags), the text file starred and put on the playlist.
  const json folder =
      a.data("create_dir", {{"pid", "0"}, {"name", "照片"}, {"isEncrypt", true}, {"storeId", store}});
  ASSERT_TRUE(folder.is_string());
  const auto text = sources.path() / "报告 2026.txt";
  const auto picture = sources.path() / "harbour.jpg";
  write_file(text, "quarterly figures");
  write_file(picture, orvel_depot_lib::testing::noise_picture(64, 48, ".jpg"));
  orvel_depot_lib::testing::write_exif(picture.string());
  EXPECT_EQ(
      a.data("upload_files", {{"filePaths", {text.string(), picture.string()}}, {"toFolderId", folder}}),
      json::array());
  ASSERT_TRUE(eventually(
      [&] {
        return catalog_a.scalar("select count(*) from file_upload_task where status = 1") == "2" &&
               catalog_a.scalar("select count(*) from file_tag") == "3";
      },
      90s));
  const std::string text_id = ids_by_name(listing(a, folder))["报告 2026.txt"];
  ASSERT_FALSE(text_id.empty());
  a.data("star_files", {{"fileIds", {text_id}}});
  a.data("add_play_list", {{"fileIds", {text_id}}});

  // b ends with a's rows of every synced table, and its own commands show them, names opened.
  ASSERT_TRUE(eventually([&] { return same_synced_rows(home_a, home_b); }, 60s));
  EXPECT_EQ(ids_by_name(listing(*b, "0"))["照片"], folder);
  const auto in_folder = ids_by_name(listing(*b, folder));
  EXPECT_EQ(in_folder.size(), 2u);
  EXPECT_EQ(in_folder.at("报告 2026.txt"), text_id);
  EXPECT_TRUE(in_folder.count("harbour.jpg"));
  EXPECT_EQ(
      ids_by_name(b->data("query_favorite_files", {{"pageNo", 1}, {"pageSize", 10}})).count("报告 2026.txt"),
      1u);
  EXPECT_EQ(ids_by_name(b->data("query_playlist")).count("报告 2026.txt"), 1u);
  EXPECT_EQ(
      catalog_b.scalar("select count(*) from file_tag where file_id = '" + in_folder.at("harbour.jpg") + "'"),
      "3");

  // A rename on each side while the server refuses every request, so neither device sees the other's.
  server.script(json::array({{{"status", 500}}}), true);
  a.data("rename_file", {{"fileId", text_id}, {"name", "earlier.txt"}});
  std::this_thread::sleep_for(5ms);
  b->data("rename_file", {{"fileId", text_id}, {"name", "later.txt"}});
  const std::string mtime_sql = "select mtime from file_info where id = '" + text_id + "'";
  const std::string earlier = catalog_a.scalar(mtime_sql), later = catalog_b.scalar(mtime_sql);
  ASSERT_LT(std::stoull(earlier), std::stoull(later));
  // The earlier rename reaches the server first, while b is down; b, started again, pulls it before it
  // pushes its own, and must keep its later name.
  logged += b->stop();
  b.reset();
  server.clear_script();
  ASSERT_TRUE(eventually([&] { return server_mtime(server, "FileInfos", text_id) == earlier; }, 30s));
  b = std::make_unique<Device>(home_b);
  EXPECT_EQ(b->data("validate_password", {{"password", DEVICE_PASSWORD}}), true);
  ASSERT_TRUE(eventually([&] { return server_mtime(server, "FileInfos", text_id) == later; }, 30s));
  ASSERT_TRUE(eventually([&] { return same_synced_rows(home_a, home_b); }, 30s));
  for (const Device* device : {&a, b.get()}) {
    EXPECT_EQ(device->data("get_file_info", {{"id", text_id}}).value("name", ""), "later.txt");
  }
  EXPECT_EQ(catalog_a.scalar(mtime_sql), later);

  logged += b->stop();
  logged += a.stop();
  expect_no_secret_logged(server, logged, {&home_a, &home_b});
}

// What a sync server sends reaches the program's log cut to a KiB and followed by its length, however
// long it is: a long id in a pulled row (quoted by the statement that stores it and by the reply's
// span) and a reply that does not parse (quoted by the sender's error line).
TEST(SyncLoop, TextAServerSentIsLoggedCutToAKibWithItsLength) {
  SyncServer server;
  TempDir home;
  // An id may be of any length.
  server.put_rows("FileStars", json::array({json{{"id", "01STARWITHALONGFILEID00000"},
                                                 {"mtime", 1'700'000'000'000},
                                                 {"file_id", std::string(100'000, 'y')}}}));
  Device a(home);
  ASSERT_TRUE(a.data("app_setup", setup_request(server)).is_string());
  const CatalogFile catalog(home);
  ASSERT_TRUE(eventually(
      [&] {
        return catalog.rows("select length(file_id) from file_star") ==
               std::vector<std::vector<std::string>>{{"100000"}};
      },
      30s))
      << "the row is stored whole";
  // The next request gets a reply whose table name of 100 kB the reader's error names.
  const std::string hostile = R"({"code":"SUCCESS","msg":null,"data":{")" + std::string(100'000, 'x') + R"(":[]}})";
  server.script(json::array({json{{"status", 200}, {"body", hostile}}}));
  // Two requests counted after the script: the first of them, at the latest, got the hostile reply, and
  // the program was done with it before it sent the second.
  const int scripted = server.requests();
  ASSERT_TRUE(eventually([&] { return server.requests() > scripted + 1; }, 30s));
  std::string logged = a.stop();
  logged += read_file(std::filesystem::path(folders_of(home).log_dir) / log::LOG_FILE_NAME);

  const std::regex length(R"(\.\.\. \((\d+) bytes\))");
  std::map<std::string, int> quoting;  // what the line is → how many
  for (std::size_t at = 0, end; at < logged.size(); at = end + 1) {
    end = std::min(logged.find('\n', at), logged.size());
    const std::string line = logged.substr(at, end - at);
    if (line.find("yyyyyyyy") == std::string::npos && line.find("xxxxxxxx") == std::string::npos) continue;
    ASSERT_LT(line.size(), 2048u) << line.substr(0, 300);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, length)) << line;
    if (line.find("exec: ") != std::string::npos) {
      ++quoting["statement"];
      EXPECT_EQ(m[1], "100000") << line;
    } else if (line.find("sync query to json error ") != std::string::npos) {
      ++quoting["sender"];
      EXPECT_GT(std::stoull(m[1]), 100'000u) << line;
    }
  }
  EXPECT_GT(quoting["statement"], 0);
  EXPECT_GT(quoting["sender"], 0);
}

}  // namespace
}  // namespace orvel_depot_lib::test
