/*
 * Answers requests for a stored file's content out of decrypted chunk files. The handler takes the
 * id from the path, loads the file's two rows and opens its store, then chooses between one range,
 * several ranges and the whole file. All three limit a piece with cut and get its bytes through
 * read_range, which asks the chunk cache for a single chunk and may shorten the range it was
 * given. A header that names a range therefore has to be written after the read.
 */
#include "app/gfile/stream/stream_handler.h"

#include <cstdio>
#include <fstream>

#include "app/gfile/download/local_paths.h"
#include "app/gfile/file_kind.h"
#include "app/gfile/store_access.h"
#include "app/gfile/stream/range_header.h"
#include "app/gfile/stream/stream_chunk_cache.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "platform/log/log.h"
#include "platform/shell/asset_bundle.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::stream";
constexpr std::string_view BOUNDARY_PREFIX = "ilbukc3s";

// What one request serves: the file's rows and its opened store.
struct StreamFile {
  serial::FileInfo info;
  serial::FileMeta meta;
  StoreAccess store;
  std::uint64_t total = 0;
  // Never 0 while a request is served: cut and read_range divide by it, and handle_stream_request
  // refuses a row with 0.
  std::uint64_t chunk_len = 0;
};

// A range cut to what one answer carries: at most STREAM_MAX_BYTES, and within its first byte's chunk.
ByteRange cut(const ByteRange& r, std::uint64_t chunk_len) {
  const std::uint64_t chunk_end = (r.first / chunk_len) * chunk_len + (chunk_len - 1);
  // The smallest of three ends wins. With chunks of 1,048,576 bytes, 1000000-3000000 could run to
  // 2023999 by the byte limit, but its chunk ends at 1048575, so the answer is 1000000-1048575.
  const std::uint64_t last = std::min({r.last, r.first + (STREAM_MAX_BYTES - 1), chunk_end});
  return {r.first, last};
}

// The bytes of `r` (inside one chunk) from that chunk's cache file; the range is shortened when the
// cache file ends first.
Expected<Bytes, std::string> read_range(AppContext& ctx, const StreamFile& file, ByteRange& r) {
  // With chunks of 1,048,576 bytes, first byte 2,000,000 lies in chunk 1 at offset 951,424. The
  // range must already be cut, because one file is read.
  const std::uint64_t index = r.first / file.chunk_len;
  const std::uint64_t offset = r.first % file.chunk_len;
  log::debug(TARGET, "index:{}, {}", index, offset);
  auto path = get_stream_chunk_file(ctx, file.info, file.meta, file.store, index);
  if (!path) {
    log::debug(TARGET, "download chunk error:{}", path.error().debug());
    return Unexpected{std::string(path.error().key())};
  }
  log::debug(TARGET, "chunk file:{}", *path);
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Unexpected{std::string("cannot open the chunk cache file")};
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes body(r.last - r.first + 1);
  in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
  // A short read sets the stream's fail state but still delivers bytes, so the count decides and
  // not the state.
  const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
  if (got == 0) return Unexpected{std::string("the chunk cache file ends before the range")};
  body.resize(got);
  // The caller's range follows what was read: 0-99 with 40 bytes delivered becomes 0-39.
  r.last = r.first + got - 1;
  return body;
}

std::string content_range(const ByteRange& r, std::uint64_t total) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(total);
}

shell::HttpResponse unsatisfied(std::uint64_t total) {
  shell::HttpResponse res;
  res.status = 416;
  res.headers.emplace_back("content-range", "bytes */" + std::to_string(total));
  return res;
}

bool printable_header(std::string_view value) {
  for (unsigned char c : value) {
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return false;
  }
  return true;
}

Expected<shell::HttpResponse, std::string> single_range(AppContext& ctx, const StreamFile& file,
                                                        shell::HttpResponse res, ByteRange r) {
  // Tested before the cut, which would pull an end past the file back to a chunk boundary and hide
  // it. An empty file has no valid range, as any last byte is at least its total of 0.
  if (r.first > r.last || r.last >= file.total) return unsatisfied(file.total);
  r = cut(r, file.chunk_len);
  auto body = read_range(ctx, file, r);
  if (!body) return Unexpected{body.error()};
  // Built from the range as read_range left it, so that both headers match the body.
  res.headers.emplace_back("content-range", content_range(r, file.total));
  res.headers.emplace_back("content-length", std::to_string(body->size()));
  res.status = 206;
  res.body = std::move(*body);
  return res;
}

Expected<shell::HttpResponse, std::string> multipart(AppContext& ctx, const StreamFile& file,
                                                     const std::vector<ByteRange>& ranges,
                                                     StreamBoundaryCounter& counter) {
  const std::string boundary = std::string(BOUNDARY_PREFIX) + std::to_string(counter.next());
  shell::HttpResponse res;
  res.headers.emplace_back("content-type", "multipart/byteranges; boundary=" + boundary);
  auto append = [&res](std::string_view text) { res.body.insert(res.body.end(), text.begin(), text.end()); };
  for (ByteRange r : ranges) {
    // A range outside the file is left out and the others are still answered; a failed read, by
    // contrast, gives up the whole answer.
    if (r.first >= file.total || r.last >= file.total || r.last < r.first) continue;
    r = cut(r, file.chunk_len);
    auto body = read_range(ctx, file, r);
    if (!body) return Unexpected{body.error()};
    append("\r\n--" + boundary + "\r\n");
    append("content-type: video/mp4\r\n");
    append("content-range: " + content_range(r, file.total) + "\r\n");
    append("\r\n");
    res.body.insert(res.body.end(), body->begin(), body->end());
  }
  append("\r\n--" + boundary + "--\r\n");
  res.status = 200;
  return res;
}

// The whole file, one chunk's cache file at a time.
shell::HttpResponse whole_file(AppContext& ctx, StreamFile file, shell::HttpResponse res) {
  res.status = 200;
  res.headers.emplace_back("content-length", std::to_string(file.total));
  if (file.total == 0) return res;
  res.provided_length = file.total;
  // The provider outlives this call, so it shares ownership of the file's data. The context is
  // held by reference and has to outlive the response.
  auto shared = std::make_shared<StreamFile>(std::move(file));
  res.provider = [&ctx, shared](std::uint64_t offset) -> std::optional<Bytes> {
    if (offset >= shared->total) return std::nullopt;
    // Asks for the rest of the file and lets cut shorten it. With chunks of 3,000,000 bytes,
    // pieces start at 0, 1,024,000 and 2,048,000, the last ending at the chunk's end, and the next
    // starts at 3,000,000.
    ByteRange r = cut({offset, shared->total - 1}, shared->chunk_len);
    auto body = read_range(ctx, *shared, r);
    // A failed read looks like the end of the data to the caller; the status and length were set
    // before the first piece was read.
    if (!body) return std::nullopt;
    return std::move(*body);
  };
  return res;
}

}  // namespace

Expected<shell::HttpResponse, std::string> handle_stream_request(AppContext& ctx, const shell::HttpRequest& request,
                                                                 StreamBoundaryCounter& counter) {
  std::string_view raw = request.path;
  // The query is cut off before decoding, so an encoded question mark stays part of the id.
  if (auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  const std::string id = shell::percent_decode_utf8(raw);
  log::debug(TARGET, "path:{}", id);
  // Checked in decoded form, because this is the text that goes into the lookups.
  if (!check_path_id(id)) return Unexpected{std::string(app_error_key(AppErrorKind::InvalidParameter))};

  auto info = FileInfoTable::select_by_id(ctx.db, id);
  if (!info) return shell::HttpResponse{.status = 404};
  auto meta = FileMetaTable::select_by_file_id(ctx.db, id);
  if (!meta) return shell::HttpResponse{.status = 404};
  // The outer result tells whether the read worked, the inner optional whether there is a row: a
  // missing row gives an error text, not a 404.
  if (!*info) return Unexpected{std::string(app_error_key(AppErrorKind::FileNotExists))};
  if (!*meta) return Unexpected{std::string(app_error_key(AppErrorKind::FileMetaNotExists))};
  StreamFile file{.info = std::move(**info), .meta = std::move(**meta)};
  // Everything dereferenced or divided by further down is settled here.
  if (!file.info.size || *file.info.size < 0 || !file.meta.chunk_len || *file.meta.chunk_len == 0 ||
      !file.info.store_id) {
    return Unexpected{std::string(app_error_key(AppErrorKind::InvalidParameter))};
  }
  file.total = static_cast<std::uint64_t>(*file.info.size);
  file.chunk_len = *file.meta.chunk_len;
  auto store = open_catalog_store(ctx, *file.info.store_id);
  if (!store) return Unexpected{std::string(store.error().key())};
  file.store = std::move(*store);

  shell::HttpResponse res;
  const std::string media_type = file.info.media_type.value_or("");
  res.headers.emplace_back("content-type",
                           std::string(media_type.empty() ? std::string_view() : mime_of(file_type_of(media_type))));
  const auto range = request.header("range");
  if (!range) {
    log::debug(TARGET, "stream without range");
    return whole_file(ctx, std::move(file), std::move(res));
  }
  if (!printable_header(*range)) return Unexpected{std::string("failed to convert header to a str")};
  auto ranges = parse_range(*range, file.total);
  if (!ranges) return unsatisfied(file.total);
  std::string listed;
  for (const auto& r : *ranges) listed += (listed.empty() ? "" : ", ") + ("(" + std::to_string(r.first) + ", " + std::to_string(r.last) + ")");
  log::debug(TARGET, "ranges:[{}]", listed);
  // Counted as parsed, before any range is dropped: two ranges give a multipart answer even if one
  // lies outside the file.
  if (ranges->size() == 1) return single_range(ctx, file, std::move(res), ranges->front());
  return multipart(ctx, file, *ranges, counter);
}

StreamHandler make_stream_handler(AppContext& ctx) {
  // Holds the context by reference, so the context must outlive the handler.
  return [&ctx](StreamBoundaryCounter& counter, const shell::HttpRequest& request) {
    return handle_stream_request(ctx, request, counter);
  };
}

}  // namespace orvel_depot_lib::gfile
