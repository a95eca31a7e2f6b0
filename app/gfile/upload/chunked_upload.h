// The chunked upload: a whole content (a local file, or bytes in memory) stored as its chunk objects
// `<object key>/0`, `/1`, … in the store, chunk after chunk, through the chunk writer.
//
// The content is param.size plain bytes cut into chunks of param.chunk_len (an empty content is one
// empty chunk); the chunk files go to the folder named by the object key in the upload folder. A file
// that has grown is uploaded up to param.size; one that has shrunk fails the upload. The chunk objects
// are put strictly one after another; the next chunk's file is read, sealed and written while the
// current chunk is being put. The buffers of two chunks are reused for every chunk, so memory does not
// grow with the size of the content.
//
// Entry points for every uploader: the upload tasks (upload_file with their task id and progress) and
// the thumbnail job (upload_file or upload_bytes with an empty task id and its thumbnail prefix as
// param.nonce). Calls for different object keys may run at once; blocking.
#pragma once

#include <functional>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/upload/upload_parameter.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// What an upload reports to and asks of whoever runs it.
struct UploadControl {
  ProgressSink progress;              // each piece of each chunk body, under param.upload_task_id
  std::function<bool()> keep_going;   // asked before each chunk is read and before its PUT; false stops
                                      // the upload there, before the next PUT
};

enum class UploadEnd {
  Done,     // every chunk object is stored
  Stopped,  // keep_going said no before a chunk; the chunks before it are stored
};

// Uploads the file at param.file_path. IOError when it cannot be opened or read or the upload folder
// cannot be made; InvalidParameter for a chunk_len or buffer_len of 0 or an object key that is no id;
// otherwise the first chunk's error, unchanged. Nothing is retried or logged on failure.
Result<UploadEnd> upload_file(AppContext& ctx, const FileUploadParameter& param, const UploadControl& control = {});

// The same for `content` in memory (param.size must be its length; param.file_path is only recorded).
Result<UploadEnd> upload_bytes(AppContext& ctx, const FileUploadParameter& param, ByteView content,
                               const UploadControl& control = {});

}  // namespace orvel_depot_lib::gfile
