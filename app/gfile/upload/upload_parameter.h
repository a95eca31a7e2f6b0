// FileUploadParameter: the description of one upload of a file's contents as chunk objects — which
// file and task, which store, how the contents are cut and sealed, where they come from and under which
// object key the chunks go. Built once per upload, then only read.
//
// Plain value; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <string>

namespace orvel_depot_lib::gfile {

struct FileUploadParameter {
  std::string file_id;
  std::string upload_task_id;  // key of the progress reports; "" for an upload without a task
  std::string store_id;
  std::uint64_t chunk_len = 0;   // plain bytes per chunk
  std::uint64_t buffer_len = 0;  // plain bytes per sealed segment
  std::uint64_t size = 0;        // plain bytes of the whole content
  std::string nonce;             // the content's 19-byte stream prefix, 38 hex characters
  std::string file_path;         // the local source
  std::string object_key;

  // FileUploadParameter { file_id: "…", upload_task_id: "…", …, nonce: <redacted 38 bytes>,
  // file_path: <redacted n bytes>, object_key: "…" } with texts quoted and their backslashes and double
  // quotes escaped: the form spans record.
  std::string text() const;
};

}  // namespace orvel_depot_lib::gfile
