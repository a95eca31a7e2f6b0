/*
 * Renders one upload's parameters as a single line of text in a fixed field order, with strings
 * quoted, numbers bare and two fields passed through the log's redaction.
 */
#include "app/gfile/upload/upload_parameter.h"

#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // A value a"b comes out as "a\"b", so a quote inside it cannot be taken for its end.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string FileUploadParameter::text() const {
  std::string out = "FileUploadParameter { ";
  const auto text_field = [&](const char* name, const std::string& value, bool last = false) {
    out += name;
    out += ": ";
    append_quoted(out, value);
    if (!last) out += ", ";
  };
  // Unlike text_field this ends in a comma every time, so a number cannot be the closing field;
  // that is why object_key, passed with last set, comes at the end.
  const auto number_field = [&](const char* name, std::uint64_t value) {
    out += name;
    out += ": ";
    out += std::to_string(value);
    out += ", ";
  };
  text_field("file_id", file_id);
  text_field("upload_task_id", upload_task_id);
  text_field("store_id", store_id);
  number_field("chunk_len", chunk_len);
  number_field("buffer_len", buffer_len);
  number_field("size", size);
  // The nonce and the local path never reach a log: they show by length only.
  out += "nonce: " + log::redacted(nonce) + ", ";
  out += "file_path: " + log::redacted(file_path) + ", ";
  text_field("object_key", object_key, true);
  return out + " }";
}

}  // namespace orvel_depot_lib::gfile
