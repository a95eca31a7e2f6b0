// Bench-only helper: puts a local file into the store of a running program's catalog the way an upload
// leaves it (a finished file row and its meta row at the root, the chunk objects sealed with the chunk
// format), without the time an upload takes. Prints the new file's id.
//
//   bench_download_source <password> <source file>     (ORVEL_DEPOT_HOME and ORVEL_DEPOT_CA_FILE as the
//                                                       program's; its set-up must be done)
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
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

int fail(const std::string& what) {
  std::cerr << "bench_download_source: " << what << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: bench_download_source <password> <source file>");
  const std::string password = argv[1];
  const std::filesystem::path source = argv[2];
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) return fail("cannot read " + source.string());

  const AppFolders folders = resolve_app_folders();
  AppContext ctx;
  if (auto ready = init_context(ctx, folders.data_dir, folders.local_data_dir, folders.download_dir,
                                folders.config_dir, folders.cache_dir, folders.log_dir);
      !ready) {
    return fail("catalog: " + ready.error());
  }
  auto settings = gfile::select_rows<serial::Settings>(ctx.db, "select * from settings");
  if (!settings || settings->size() != 1) return fail("no settings row (is the program set up?)");
  const std::string salt = settings->front().nonce.value_or("");
  if (!set_main_secret_key(ctx, password, salt)) return fail("the password does not open the key");
  ctx.column_nonce.set(salt);
  auto stores = gfile::select_rows<serial::StoreInfo>(ctx.db, "select * from store_info");
  if (!stores || stores->empty() || !stores->front().id) return fail("no store");
  const std::string store_id = *stores->front().id;

  const std::string name = source.filename().string();
  auto row = gfile::new_file_info("0", 999, true, 0, 0, 0, static_cast<std::int64_t>(size), store_id,
                                  Bytes(name.begin(), name.end()), "bin");
  if (!row) return fail("file row");
  row->status = 1;
  row->mtime = *row->mtime - 60'000;  // older than any copy the bench makes
  auto meta = gfile::new_file_meta(*row->id, *random_hex(19), as_bytes(source.string()));
  if (!meta) return fail("meta row");

  auto store = gfile::open_catalog_store(ctx, store_id);
  if (!store) return fail("store: " + std::string(store.error().key()));
  auto key = get_main_secret_key(ctx);
  if (!key) return fail("key");
  const auto prefix = gfile::parse_nonce_prefix(*meta->nonce);
  if (!prefix) return fail("nonce");
  const gfile::ObjectKeys keys = object_keys_of(ctx);
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (size + gfile::CHUNK_LEN - 1) / gfile::CHUNK_LEN);

  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < PUT_THREADS; ++t) {
    threads.emplace_back([&] {
      std::ifstream in(source, std::ios::binary);
      std::string plain(gfile::CHUNK_LEN, '\0');
      Bytes sealed;
      for (std::uint64_t i = next++; i < chunks && !failed; i = next++) {
        in.seekg(static_cast<std::streamoff>(i * gfile::CHUNK_LEN));
        in.read(plain.data(), static_cast<std::streamsize>(plain.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        in.clear();
        gfile::seal_chunk(key->bytes, gfile::chunk_stream_prefix(*prefix, i), as_bytes(std::string_view(plain.data(), got)),
                          gfile::BUFFER_LEN, sealed);
        if (!gfile::put_object_bytes(*store, keys, *row->object_key + "/" + std::to_string(i), sealed, "0", nullptr)) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) return fail("a chunk PUT failed");
  // The rows go in last: the file is listed only once every object is there.
  if (!gfile::FileInfoTable::insert(ctx.db, *row) || !gfile::FileMetaTable::insert(ctx.db, *meta)) {
    return fail("inserting the rows");
  }
  std::cout << *row->id << std::endl;
  return 0;
}
