// A library of many names: catalogs of N entries (one folder of N pictures — "flat" — and a tree of
// 10 × 100 folders holding N pictures between them), made before the program starts with the
// program's own row code (sealed names, name index), then the program started headless and timed over
// its bridge, command by command, beside plain SQLite running the same statements on a table of the
// same shape with the names in clear (the floor). Every figure is the median of ROUNDS rounds, in ms.
//
// Usage: library_bench [N ...]   (default 100000 300000 1000000). ORVEL_BENCH_PROGRAM, when set, is the
// program to start instead of the one built beside the benchmark, to compare two builds in one run.
// The rows timed "after unlock" start the program again for each round and unlock it at once; those
// "unlocked 5 s after start" wait first, as a user typing the password would, while the program reads
// what needs no key. "After a change" follow a rename in the same folder. Resident memory is the program's VmRSS once a search (which waits for the
// name snapshot) is answered after the first call.
// Every hundredth picture is starred before the favourites page is timed.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_folders.h"
#include "bench/bench_program.h"
#include "app/catalog/column_cipher.h"
#include "app/catalog/context_init.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/settings/base_settings.h"
#include "platform/db/value_text.h"

extern char** environ;

namespace orvel_depot_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr const char* PASSWORD = "Bench.library_42!";
constexpr int PAGE = 50;
// How long after the start the user of the paused rounds unlocks.
constexpr std::chrono::seconds PASSWORD_TYPING{5};

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One catalog row as the bench makes it, shared by the program's catalog and the floor's table.
struct Planned {
  std::string pid;
  std::string name;
  std::uint64_t mtime;
  std::int64_t size;
};

// Folder ids: "F" for the flat shape; "T<i>" (top) and "T<i>_<j>" (leaves) for the tree.
std::vector<Planned> plan(int n, bool tree) {
  std::mt19937 rng(42);
  std::vector<Planned> rows;
  rows.reserve(n + 1100);
  if (tree) {
    for (int i = 0; i < 10; ++i) {
      rows.push_back({"0", fmt::format("top {}", i), 1, 0});
      for (int j = 0; j < 100; ++j) rows.push_back({fmt::format("T{}", i), fmt::format("leaf {}", j), 1, 0});
    }
  }
  for (int k = 0; k < n; ++k) {
    const std::string pid = tree ? fmt::format("T{}_{}", k % 10, (k / 10) % 100) : "F";
    rows.push_back({pid, fmt::format("photo_{}_{}.jpg", rng() % 1'000'000, k), 1'700'000'000'000ull + rng() % 100'000'000,
                    static_cast<std::int64_t>(rng() % 10'000'000)});
  }
  return rows;
}

// The program on a home folder of its own; stopped when the object ends.
class Program {
 public:
  explicit Program(fs::path home) : home_(std::move(home)) {}
  ~Program() { stop(); }

  void start() {
    auto started = bench::start_headless_program(home_, ORVEL_PROGRAM_PATH, std::chrono::seconds(120), 600);
    pid_ = started.pid;
    client_ = std::move(started.client);
  }

  void stop() {
    client_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    auto r = client_->Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error(cmd + ": no answer");
    auto answer = nlohmann::json::parse(r->body, nullptr, false);
    if (!answer.is_object() || answer.value("code", "") != "SUCCESS") throw std::runtime_error(cmd + ": " + r->body);
    return answer;
  }

  double timed(const std::string& cmd, const nlohmann::json& args) {
    const auto start = Clock::now();
    call(cmd, args);
    return since(start);
  }

  double rss_mb() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  fs::path home_;
  pid_t pid_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

AppFolders folders_of(const fs::path& home) {
  return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return home.string();
    return std::nullopt;
  });
}

// The least the name snapshot's build can take on this machine: every row read and its name opened
// with plain SQLite on all the cores (one connection and one range of row ids per thread), then every
// folder's names sorted in byte order (ties by row id) on all the cores. Medians of ROUNDS, in ms.
struct BuildFloor {
  double read_open = 0;
  double sort = 0;
};

struct FloorRow {
  std::int64_t rowid;
  std::string id;
  std::string pid;
  std::int64_t mtime;
  std::int64_t size;
  std::string name;
};

// Reads the rows with row ids in (after, until] and opens their names.
std::vector<FloorRow> read_and_open(const fs::path& file, const column_cipher::ColumnCipher& cipher, std::int64_t after,
                                    std::int64_t until) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "select rowid,id,pid,mtime,size,name from file_info where rowid > ? and rowid <= ? and status = 1",
                     -1, &stmt, nullptr);
  sqlite3_bind_int64(stmt, 1, after);
  sqlite3_bind_int64(stmt, 2, until);
  std::vector<FloorRow> rows;
  Bytes stored;
  Bytes opened;
  const auto text = [stmt](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))) : std::string();
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    FloorRow row{sqlite3_column_int64(stmt, 0), text(1), text(2), sqlite3_column_int64(stmt, 3),
                 sqlite3_column_int64(stmt, 4), {}};
    const auto* sealed = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5));
    if (sealed && db::parse_byte_list_into({sealed, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5))}, stored) &&
        cipher.key.open_into(cipher.nonce, stored, opened)) {
      row.name.assign(opened.begin(), opened.end());
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

using NameAt = std::pair<std::string_view, std::int64_t>;

// Sorts `names` on up to `threads` threads: slices sorted at once, then merged pairwise at once.
void parallel_sort(std::vector<NameAt>& names, unsigned threads) {
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, names.size() / 10'000));
  std::vector<std::size_t> bounds;
  for (std::size_t i = 0; i <= parts; ++i) bounds.push_back(names.size() * i / parts);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < parts; ++i) {
    workers.emplace_back([&, i] { std::sort(names.begin() + bounds[i], names.begin() + bounds[i + 1]); });
  }
  for (auto& w : workers) w.join();
  for (std::size_t width = 1; width < parts; width *= 2) {
    workers.clear();
    for (std::size_t i = 0; i + width < parts; i += 2 * width) {
      const std::size_t begin = bounds[i], middle = bounds[i + width], end = bounds[std::min(parts, i + 2 * width)];
      workers.emplace_back([&names, begin, middle, end] {
        std::inplace_merge(names.begin() + begin, names.begin() + middle, names.begin() + end);
      });
    }
    for (auto& w : workers) w.join();
  }
}

BuildFloor build_floor(AppContext& ctx, const fs::path& file) {
  auto cipher = ctx.column_cipher->get();
  if (!cipher) throw std::runtime_error("build floor: no column cipher");
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "select max(rowid) from file_info", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  const std::int64_t top = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  std::vector<double> read_open, sort;
  for (int r = 0; r < ROUNDS; ++r) {
    std::vector<std::vector<FloorRow>> parts(threads);
    auto start = Clock::now();
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < threads; ++i) {
      readers.emplace_back([&, i] { parts[i] = read_and_open(file, **cipher, top * i / threads, top * (i + 1) / threads); });
    }
    for (auto& t : readers) t.join();
    read_open.push_back(since(start));

    start = Clock::now();
    std::unordered_map<std::string_view, std::vector<NameAt>> folders;
    for (const auto& part : parts) {
      for (const FloorRow& row : part) folders[row.pid].emplace_back(row.name, row.rowid);
    }
    // Large folders are sorted on every core in turn; the small ones, a folder per core at a time.
    std::vector<std::vector<NameAt>*> small;
    for (auto& [pid, names] : folders) {
      if (names.size() > 100'000) parallel_sort(names, threads);
      else small.push_back(&names);
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> sorters;
    for (unsigned i = 0; i < threads; ++i) {
      sorters.emplace_back([&] {
        for (std::size_t k = next++; k < small.size(); k = next++) std::sort(small[k]->begin(), small[k]->end());
      });
    }
    for (auto& t : sorters) t.join();
    sort.push_back(since(start));
  }
  return {median(read_open), median(sort)};
}

// The program's catalog: first-run settings, then the rows through the table code. Ids of the rows.
std::vector<std::string> make_catalog(const fs::path& home, const std::vector<Planned>& rows, BuildFloor& floor) {
  const AppFolders f = folders_of(home);
  AppContext ctx;
  bench::set_up_catalog(ctx, f, PASSWORD);
  std::vector<std::string> ids;
  std::vector<gfile::FileInfo> batch;
  const auto flush = [&] {
    auto tx = ctx.db.begin();
    if (!tx || !gfile::FileInfoTable::insert_list(*tx, batch, 500) || !tx->commit()) throw std::runtime_error("fill");
    batch.clear();
  };
  bool folders = true;
  for (const Planned& p : rows) {
    const bool folder = p.size == 0 && p.mtime == 1;
    // One batched insert names the columns of its first row: folders and files go in batches apart.
    if (folder != folders && !batch.empty()) flush();
    folders = folder;
    auto row = gfile::new_file_info(p.pid, folder ? 0 : 106, true, 0, 0, 0, p.size, "S",
                                    Bytes(p.name.begin(), p.name.end()), folder ? "" : "jpg");
    if (!row) throw std::runtime_error("row");
    row->status = 1;
    row->mtime = p.mtime;
    // Folders of the tree get the ids their children name.
    if (folder) row->id = p.pid == "0" ? "T" + p.name.substr(4) : p.pid + "_" + p.name.substr(5);
    ids.push_back(*row->id);
    batch.push_back(std::move(*row));
    if (batch.size() == 50'000) flush();
  }
  if (!batch.empty()) flush();
  floor = build_floor(ctx, fs::path(f.data_dir) / "database" / "data.db");
  return ids;
}

// The floor: plain SQLite, the same table shape and indexes, names in clear.
class Floor {
 public:
  Floor(const fs::path& file, const std::vector<Planned>& rows, const std::vector<std::string>& ids) {
    sqlite3_open(file.c_str(), &db_);
    exec("pragma journal_mode=wal");
    exec("create table file_info (id text, pid text, file_type int, status int, mtime int, size int, name text)");
    exec("begin");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "insert into file_info values (?,?,?,1,?,?,?)", -1, &insert, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool folder = rows[i].size == 0 && rows[i].mtime == 1;
      sqlite3_bind_text(insert, 1, ids[i].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, rows[i].pid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, folder ? 0 : 106);
      sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(rows[i].mtime));
      sqlite3_bind_int64(insert, 5, rows[i].size);
      sqlite3_bind_text(insert, 6, rows[i].name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("commit");
    for (const char* cols : {"id", "pid,status,mtime", "pid,status,size", "pid,name", "mtime"}) {
      std::string name(cols);
      std::replace(name.begin(), name.end(), ',', '_');
      exec(fmt::format("create index idx_{} on file_info ({})", name, cols));
    }
  }
  ~Floor() { sqlite3_close(db_); }

  // Runs every statement once, stepping through all rows; ms.
  double timed(const std::vector<std::string>& statements) {
    const auto start = Clock::now();
    for (const auto& sql : statements) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
      }
      sqlite3_finalize(stmt);
    }
    return since(start);
  }

 private:
  void exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};

struct Line {
  std::string what;
  std::function<double()> program;
  std::vector<std::string> floor;
};

void run_shape(int n, bool tree) {
  std::string pattern = (fs::temp_directory_path() / "orvel-library-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path home = pattern;
  const auto rows = plan(n, tree);
  const auto built = Clock::now();
  BuildFloor build_floor{};
  const auto ids = make_catalog(home, rows, build_floor);
  std::cerr << fmt::format("catalog of {} ({}) made in {:.0f} ms\n", n, tree ? "tree" : "flat", since(built));
  Floor floor(home / "floor.db", rows, ids);

  // A folder and a picture in its middle, as a user would open them.
  const std::size_t middle = rows.size() - 1 - static_cast<std::size_t>(n / 2);
  const std::string pid = rows[middle].pid;
  const std::string picture = ids[middle];
  const nlohmann::json name_page{{"pid", pid}, {"orderType", 0}, {"pageNo", 2}, {"pageSize", PAGE}};
  const nlohmann::json search{{"keyWord", "_77"}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", PAGE}};
  const std::string folder_count = fmt::format("select count(1) as count from file_info where pid = '{}' and status=1", pid);

  Program program(home);
  std::vector<double> typed_page, typed_search;
  for (int r = 0; r < ROUNDS; ++r) {
    program.start();
    std::this_thread::sleep_for(PASSWORD_TYPING);
    program.call("validate_password", {{"password", PASSWORD}});
    (r % 2 == 0 ? typed_page : typed_search)
        .push_back(r % 2 == 0 ? program.timed("list_dir_by_pid", name_page) : program.timed("search", search));
    program.stop();
  }
  std::vector<double> unlock, first_page, first_search, rss;
  for (int r = 0; r < ROUNDS; ++r) {
    program.start();
    unlock.push_back(program.timed("validate_password", {{"password", PASSWORD}}));
    (r % 2 == 0 ? first_page : first_search)
        .push_back(r % 2 == 0 ? program.timed("list_dir_by_pid", name_page) : program.timed("search", search));
    // A search waits for the name snapshot: the memory is taken with the snapshot whole.
    program.call("search", search);
    rss.push_back(program.rss_mb());
    if (r + 1 < ROUNDS) program.stop();
  }
  const std::string shape = tree ? "tree" : "flat";
  fmt::print("| {} {} | unlock | {:.1f} | |\n", n, shape, median(unlock));
  fmt::print("| {} {} | first name page after unlock | {:.1f} | |\n", n, shape, median(first_page));
  fmt::print("| {} {} | first search after unlock | {:.1f} | |\n", n, shape, median(first_search));
  fmt::print("| {} {} | first name page, unlocked {} s after start | {:.1f} | |\n", n, shape, PASSWORD_TYPING.count(),
             median(typed_page));
  fmt::print("| {} {} | first search, unlocked {} s after start | {:.1f} | |\n", n, shape, PASSWORD_TYPING.count(),
             median(typed_search));
  fmt::print("| {} {} | resident memory after unlock (MB) | {:.0f} | |\n", n, shape, median(rss));
  fmt::print("| {} {} | build floor: read and open every name, {} threads | | {:.1f} |\n", n, shape,
             std::thread::hardware_concurrency(), build_floor.read_open);
  fmt::print("| {} {} | build floor: sort every folder's names | | {:.1f} |\n", n, shape, build_floor.sort);

  int renames = 0;
  const auto rename = [&] {
    program.call("rename_file", {{"fileId", ids[middle + 1]}, {"name", fmt::format("renamed_{}.jpg", renames++)}});
  };
  const auto page_of = [&](int order, int page_no) {
    return nlohmann::json{{"pid", pid}, {"orderType", order}, {"pageNo", page_no}, {"pageSize", PAGE}};
  };
  const int last_page = std::max(1, static_cast<int>((n / (tree ? 1000 : 1) + PAGE - 1) / PAGE));
  // Every hundredth picture is a favourite, starred in one call.
  std::vector<std::string> favourites;
  for (std::size_t i = rows.size() - static_cast<std::size_t>(n); i < rows.size(); i += 100) favourites.push_back(ids[i]);
  program.call("star_files", {{"fileIds", favourites}});
  const std::vector<Line> lines{
      {"name page 2", [&] { return program.timed("list_dir_by_pid", name_page); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by name limit {} offset {}", pid, PAGE, PAGE)}},
      {"name page after a change", [&] { rename(); return program.timed("list_dir_by_pid", name_page); }, {}},
      {"search", [&] { return program.timed("search", search); },
       {"select count(1) from file_info where status=1 and name like '%_77%'",
        fmt::format("select * from file_info where status=1 and name like '%_77%' limit {}", PAGE)}},
      {"search after a change", [&] { rename(); return program.timed("search", search); }, {}},
      {"recent files", [&] { return program.timed("query_recent_files", {{"pageNo", 1}, {"pageSize", PAGE}}); },
       {"select count(1) as count from file_info where file_type<>0 and status=1 ",
        fmt::format("select * from file_info where file_type<>0 and status=1 order by mtime desc limit {} offset 0", PAGE)}},
      {"previous/next by time", [&] { return program.timed("get_prev_next_file", {{"fileId", picture}, {"pid", pid}, {"orderType", 3}}); },
       {fmt::format("select rownum from ( SELECT ROW_NUMBER () OVER ( order by mtime desc ) rownum,a.id FROM file_info a "
                    "where pid = '{}' and status = 1 and file_type >= 100 and file_type < 200 order by mtime desc ) where id = '{}'",
                    pid, picture)}},
      {"previous/next by name", [&] { return program.timed("get_prev_next_file", {{"fileId", picture}, {"pid", pid}, {"orderType", 0}}); }, {}},
      {"mtime page 2", [&] { return program.timed("list_dir_by_pid", page_of(3, 2)); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by mtime desc limit {} offset {}", pid, PAGE, PAGE)}},
      {"name page 2, descending", [&] { return program.timed("list_dir_by_pid", page_of(1, 2)); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by name desc limit {} offset {}", pid, PAGE, PAGE)}},
      {"mtime page 2, oldest first", [&] { return program.timed("list_dir_by_pid", page_of(2, 2)); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by mtime asc limit {} offset {}", pid, PAGE, PAGE)}},
      {"size page 2, smallest first", [&] { return program.timed("list_dir_by_pid", page_of(4, 2)); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by size asc limit {} offset {}", pid, PAGE, PAGE)}},
      {"favourites page 2", [&] { return program.timed("query_favorite_files", {{"pageNo", 2}, {"pageSize", PAGE}}); }, {}},
      {"size last page", [&] { return program.timed("list_dir_by_pid", page_of(5, last_page)); },
       {folder_count, fmt::format("select * from file_info where pid = '{}' and status=1 order by size desc limit {} offset {}", pid, PAGE,
                                  (last_page - 1) * PAGE)}},
  };
  for (const Line& line : lines) {
    std::vector<double> ours, plain;
    for (int r = 0; r < ROUNDS; ++r) {
      ours.push_back(line.program());
      if (!line.floor.empty()) plain.push_back(floor.timed(line.floor));
    }
    fmt::print("| {} {} | {} | {:.1f} | {} |\n", n, shape, line.what, median(ours),
               plain.empty() ? std::string() : fmt::format("{:.1f}", median(plain)));
  }
  program.stop();
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace orvel_depot_lib

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100'000, 300'000, 1'000'000};
  fmt::print("| catalog | what | program (ms) | plain SQLite (ms) |\n|---|---|---|---|\n");
  try {
    for (int n : sizes) {
      for (bool tree : {false, true}) orvel_depot_lib::run_shape(n, tree);
    }
  } catch (const std::exception& e) {
    std::cerr << "library_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
