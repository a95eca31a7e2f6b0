// Bench-only helper: puts local files into the store of a running program's catalog the way an upload
// leaves them (a finished file row and its meta row each, the chunk objects sealed with the chunk format),
// without the time an upload takes. Prints the new files' ids, one a line, in the order given.
//
//   bench_download_source [--into <folder id>] <password> <source file>...
//       at the root, or in the folder given (made by the program, e.g. with create_dir); ORVEL_DEPOT_HOME
//       and ORVEL_DEPOT_CA_FILE as the program's; its set-up must be done
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_folders.h"
#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"
#include "core/random.h"

using namespace orvel_depot_lib;

namespace {

constexpr std::size_t PUT_THREADS = 4;

struct Args {
  std::string folder_id = "0";
  std::string password;
  std::vector<std::filesystem::path> sources;
};

// One file to place: its rows and where its chunks come from.
struct Source {
  std::filesystem::path path;
  serial::FileInfo row;
  serial::FileMeta meta;
  gfile::NoncePrefix prefix;
  std::uint64_t chunks = 0;
};

// Why the helper gives up, for its one line on standard error.
struct Failure {
  std::string what;
};
Unexpected<Failure> failure(std::string what) {
  return Unexpected(Failure{std::move(what)});
}

int fail(const std::string& what) {
  std::cerr << "bench_download_source: " << what << std::endl;
  return 1;
}

std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  int at = 1;
  if (at + 1 < argc && std::string_view(argv[at]) == "--into") {
    args.folder_id = argv[at + 1];
    at += 2;
  }
  if (argc - at < 2) return std::nullopt;
  args.password = argv[at++];
  for (; at < argc; ++at) args.sources.emplace_back(argv[at]);
  return args;
}

// Opens the catalog with the password; the id of its store, or an error text.
Expected<std::string, Failure> unlock(AppContext& ctx, const std::string& password) {
  const AppFolders folders = resolve_app_folders();
  if (auto ready = init_context(ctx, folders.data_dir, folders.local_data_dir, folders.download_dir,
                                folders.config_dir, folders.cache_dir, folders.log_dir);
      !ready) {
    return failure("catalog: " + ready.error());
  }
  auto settings = gfile::select_rows<serial::Settings>(ctx.db, "select * from settings");
  if (!settings || settings->size() != 1) return failure("no settings row (is the program set up?)");
  const std::string salt = settings->front().nonce.value_or("");
  if (!set_main_secret_key(ctx, password, salt)) return failure("the password does not open the key");
  ctx.column_nonce.set(salt);
  auto stores = gfile::select_rows<serial::StoreInfo>(ctx.db, "select * from store_info");
  if (!stores || stores->empty() || !stores->front().id) return failure("no store");
  return *stores->front().id;
}

// The rows of `path` in folder `folder_id`, or an error text.
Expected<Source, Failure> new_source(const std::filesystem::path& path, const std::string& folder_id,
                                     const std::string& store_id) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return failure("cannot read " + path.string());
  const std::string name = path.filename().string();
  auto row = gfile::new_file_info(folder_id, 999, true, 0, 0, 0, static_cast<std::int64_t>(size), store_id,
                                  Bytes(name.begin(), name.end()), "bin");
  if (!row) return failure("file row of " + path.string());
  row->status = 1;
  row->mtime = *row->mtime - 60'000;  // older than any copy the bench makes
  auto meta = gfile::new_file_meta(*row->id, *random_hex(19), as_bytes(path.string()));
  if (!meta) return failure("meta row of " + path.string());
  const auto prefix = gfile::parse_nonce_prefix(*meta->nonce);
  if (!prefix) return failure("nonce");
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (size + gfile::CHUNK_LEN - 1) / gfile::CHUNK_LEN);
  return Source{
      .path = path, .row = std::move(*row), .meta = std::move(*meta), .prefix = *prefix, .chunks = chunks};
}

// Seals and PUTs every chunk of every source, PUT_THREADS at a time; false when a PUT failed.
bool put_chunks(AppContext& ctx, const gfile::StoreAccess& store, const std::vector<Source>& sources) {
  auto key = get_main_secret_key(ctx);
  if (!key) return false;
  const gfile::ObjectKeys keys = object_keys_of(ctx);
  struct Job {
    std::size_t source;
    std::uint64_t chunk;
  };
  std::vector<Job> jobs;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (std::uint64_t i = 0; i < sources[s].chunks; ++i) jobs.push_back({s, i});
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < PUT_THREADS; ++t) {
    threads.emplace_back([&] {
      std::string plain(gfile::CHUNK_LEN, '\0');
      Bytes sealed;
      for (std::size_t j = next++; j < jobs.size() && !failed; j = next++) {
        const Source& source = sources[jobs[j].source];
        const std::uint64_t i = jobs[j].chunk;
        std::ifstream in(source.path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(i * gfile::CHUNK_LEN));
        in.read(plain.data(), static_cast<std::streamsize>(plain.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        gfile::seal_chunk(key->bytes, gfile::chunk_stream_prefix(source.prefix, i),
                          as_bytes(std::string_view(plain.data(), got)), gfile::BUFFER_LEN, sealed);
        if (!gfile::put_object_bytes(store, keys, *source.row.object_key + "/" + std::to_string(i), sealed,
                                     "0", nullptr)) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return !failed;
}

// The rows of every source in one transaction, so that the files are listed together.
bool insert_rows(AppContext& ctx, const std::vector<Source>& sources) {
  auto tx = ctx.db.begin();
  if (!tx) return false;
  for (const Source& source : sources) {
    if (!gfile::FileInfoTable::insert(*tx, source.row) || !gfile::FileMetaTable::insert(*tx, source.meta)) {
      return false;
    }
  }
  return static_cast<bool>(tx->commit());
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_args(argc, argv);
  if (!args) return fail("usage: bench_download_source [--into <folder id>] <password> <source file>...");
  AppContext ctx;
  auto store_id = unlock(ctx, args->password);
  if (!store_id) return fail(store_id.error().what);
  std::vector<Source> sources;
  for (const auto& path : args->sources) {
    auto source = new_source(path, args->folder_id, *store_id);
    if (!source) return fail(source.error().what);
    sources.push_back(std::move(*source));
  }
  auto store = gfile::open_catalog_store(ctx, *store_id);
  if (!store) return fail("store: " + std::string(store.error().key()));
  if (!put_chunks(ctx, *store, sources)) return fail("a chunk PUT failed");
  // The rows go in last: a file is listed only once every object is there.
  if (!insert_rows(ctx, sources)) return fail("inserting the rows");
  for (const Source& source : sources) std::cout << *source.row.id << "\n";
  std::cout << std::flush;
  return 0;
}
