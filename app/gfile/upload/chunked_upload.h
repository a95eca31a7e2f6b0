// The chunked upload: a whole content (a local file, or bytes in memory) stored as its chunk objects
// `<object key>/0`, `/1`, … in the store, chunk after chunk, through the chunk writer.
//
// The content is param.size plain bytes cut into chunks of param.chunk_len (an empty content is one
// empty chunk); the chunk files go to the folder named by the object key in the upload folder. A file
// that has grown is uploaded up to param.size; one that has shrunk fails the upload. The chunk objects
// are put several at once (UploadControl::puts_in_flight), while the next chunk's file is read, sealed
// and written; each chunk is sealed exactly as when they go one at a time, so the stored objects do not
// depend on how many are in flight. The buffers of the chunks in flight and of the one being sealed are
// reused for every chunk, so memory does not grow with the size of the content.
//
// Entry points for every uploader: the upload tasks (upload_file with their task id and progress) and
// the thumbnail job (upload_file or upload_bytes with an empty task id and its thumbnail prefix as
// param.nonce). Calls for different object keys may run at once; blocking.
#pragma once

#include <cstddef>
#include <functional>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/upload/upload_parameter.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// Chunk PUTs of one upload in flight at once unless the caller asks otherwise: enough for a link of a
// few tens of milliseconds' round trip and a per-connection rate cap to carry several connections' worth.
inline constexpr std::size_t CHUNK_PUTS_IN_FLIGHT = 6;

// What an upload reports to and asks of whoever runs it.
struct UploadControl {
  ProgressSink progress;              // each piece of each chunk body, under param.upload_task_id, from
                                      // the threads of the PUTs in flight
  std::function<bool()> keep_going;   // asked before each chunk is read and before its PUT, and while
                                      // PUTs are in flight; false stops the upload: no PUT or attempt
                                      // starts after it, the ones in flight are cut off
  std::size_t puts_in_flight = CHUNK_PUTS_IN_FLIGHT;  // chunk PUTs at once; 1 puts one after another
};

enum class UploadEnd {
  Done,     // every chunk object is stored
  Stopped,  // keep_going said no; the chunks put before it are stored, the ones cut off may not be
};

// Uploads the file at param.file_path. IOError when it cannot be opened or read or the upload folder
// cannot be made; InvalidParameter for a chunk_len or buffer_len of 0 or an object key that is no id;
// otherwise the first chunk's error, unchanged. A failure once chunking has begun removes the object
// key's chunk folder with every chunk file in it before it returns (a disk filled by the chunks is free
// again for whatever records the failure); nothing beyond the store requests' own attempts is retried.
Result<UploadEnd> upload_file(AppContext& ctx, const FileUploadParameter& param, const UploadControl& control = {});

// The same for `content` in memory (param.size must be its length; param.file_path is only recorded).
Result<UploadEnd> upload_bytes(AppContext& ctx, const FileUploadParameter& param, ByteView content,
                               const UploadControl& control = {});

}  // namespace orvel_depot_lib::gfile
