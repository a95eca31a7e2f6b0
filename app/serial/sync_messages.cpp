/*
 * Writes sync requests and reads sync replies as JSON in which a variant's name keys its content.
 * Writing takes the name from an array at the variant's index; reading finds the index by name and
 * then decodes with the type at that index. Both directions therefore depend on each name array
 * keeping the order of its variant's alternatives. A successful read leaves the reader just past
 * the closing brace, and the first failure ends the read.
 */
#include "app/serial/sync_messages.h"

#include <charconv>
#include <cmath>

namespace orvel_depot_lib::serial {

namespace {

// The shortest text that reads back as the same float, with a fraction part: 1.0, 1.5, 1.0e-7.
void append_version(std::string& out, float version) {
  // JSON has no notation for NaN or infinity, and to_chars would write inf or nan, which would
  // make the body unparsable.
  if (!std::isfinite(version)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, version);
  std::string text(buf, end);
  // to_chars omits the point when no fraction is needed. So 1 gets .0 at its end, 1e-07 becomes
  // 1.0e-07 by inserting before the e, and 1.5 stays as it is.
  if (text.find('.') == std::string::npos) {
    const std::size_t e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  out += text;
}

std::string unknown_variant(std::string_view name) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < SYNC_RESULT_DATA_NAMES.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(SYNC_RESULT_DATA_NAMES[i]) + "`";
  }
  return text;
}

// Returns the variant index of a name, or the array's size when the name is unknown. That size is
// no valid index, so callers compare against it before using the tag.
std::size_t result_variant_tag(std::string_view name) {
  for (std::size_t i = 0; i < SYNC_RESULT_DATA_NAMES.size(); ++i) {
    if (SYNC_RESULT_DATA_NAMES[i] == name) return i;
  }
  return SYNC_RESULT_DATA_NAMES.size();
}

// Reads the content of variant `tag` into `out`.
template <std::size_t I = 0>
ReadResult read_variant(JsonReader& r, std::size_t tag, SyncResultData& out) {
  if constexpr (I < std::variant_size_v<SyncResultData>) {
    if (tag != I) return read_variant<I + 1>(r, tag, out);
    std::variant_alternative_t<I, SyncResultData> content;
    if constexpr (I == 0) {
      if (auto e = r.read_text(content); !e) return e;
    } else {
      if (auto e = Codec<decltype(content)>::from_json(r, content); !e) return e;
    }
    // The variant is replaced only after the content has been read in full, so a failed read
    // leaves out unchanged.
    out.template emplace<I>(std::move(content));
    return {};
  } else {
    return r.fail(unknown_variant(""));
  }
}

// An externally tagged variant: {"Name":content}, content a text or a list of rows.
template <class Variant, std::size_t N>
void append_tagged(std::string& out, const std::array<std::string_view, N>& names, const Variant& data) {
  out += '{';
  append_json_string(out, names[data.index()]);
  out += ':';
  std::visit(
      [&](const auto& content) {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, std::string>) {
          append_json_string(out, content);
        } else {
          Codec<Content>::to_json(out, content);
        }
      },
      data);
  out += '}';
}

template <class Rows>
void append_debug_rows(std::string& out, std::string_view name, const Rows& rows) {
  out += name;
  out += '(';
  Codec<Rows>::debug(out, rows);
  out += ')';
}

}  // namespace

std::string serialize_sync_request(const SyncRequest& request) {
  std::string out = "{\"version\":";
  append_version(out, request.version);
  out += ",\"cmd\":";
  // The debug name is also the value sent to the server, so changing debug_text for SyncCmd
  // changes the request format.
  append_json_string(out, debug_text(request.cmd));
  out += ",\"data\":";
  append_tagged(out, SYNC_DATA_NAMES, request.data);
  out += '}';
  return out;
}

Expected<SyncResultData, std::string> deserialize_sync_result_data(JsonReader& r) {
  const auto c = r.peek();
  if (!c) return r.fail("EOF while parsing a value");
  std::string name;
  if (*c == '"') {
    // A bare name: every variant carries content, so even a known name is refused.
    if (auto e = r.read_string(name); !e) return std::move(e).error();
    if (result_variant_tag(name) < SYNC_RESULT_DATA_NAMES.size()) {
      return r.fail("invalid type: unit variant, expected newtype variant");
    }
    return r.fail(unknown_variant(name));
  }
  if (*c != '{') return r.fail("expected value");
  r.advance();
  const auto key = r.peek();
  if (!key) return r.fail("EOF while parsing a value");
  if (*key == '}') return r.fail("expected value");
  if (*key != '"') return r.refuse("variant identifier");
  if (auto e = r.read_string(name); !e) return std::move(e).error();
  const std::size_t tag = result_variant_tag(name);
  // The name is settled before the content is touched, because the tag decides which type the
  // content is read as.
  if (tag >= SYNC_RESULT_DATA_NAMES.size()) return r.fail(unknown_variant(name));
  const auto colon = r.peek();
  if (!colon) return r.fail("EOF while parsing an object");
  if (*colon != ':') return r.fail("expected `:`");
  r.advance();
  SyncResultData data;
  if (auto e = read_variant(r, tag, data); !e) return std::move(e).error();
  const auto end = r.peek();
  if (!end) return r.fail("EOF while parsing an object");
  // Only the closing brace is accepted after the content, so the comma that would introduce a
  // second member fails here.
  if (*end != '}') return r.fail("expected value");
  r.advance();
  return data;
}

void append_sync_result_data(std::string& out, const SyncResultData& data) {
  append_tagged(out, SYNC_RESULT_DATA_NAMES, data);
}

void Codec<SyncResultData>::debug(std::string& out, const SyncResultData& v) { out += debug_text(v); }

std::string debug_text(SyncCmd cmd) { return cmd == SyncCmd::Query ? "Query" : "Sync"; }

std::string debug_text(const SyncData& data) {
  std::string out;
  // The two name arrays are offset by one: FileTags is index 4 here but 5 in a reply, where
  // Message takes index 0. Each variant must be paired with its own array.
  std::visit([&](const auto& rows) { append_debug_rows(out, SYNC_DATA_NAMES[data.index()], rows); }, data);
  return out;
}

std::string debug_text(const SyncResultData& data) {
  std::string out;
  if (const auto* message = std::get_if<0>(&data)) {
    out += "Message(";
    append_debug_text(out, *message);
    out += ')';
    return out;
  }
  std::visit(
      [&](const auto& content) {
        // Message has already returned above, but std::visit still instantiates this lambda for
        // std::string; the test compiles the row call out for that type.
        if constexpr (!std::is_same_v<std::decay_t<decltype(content)>, std::string>) {
          append_debug_rows(out, SYNC_RESULT_DATA_NAMES[data.index()], content);
        }
      },
      data);
  return out;
}

std::string debug_text(const SyncRequest& request) {
  std::string out = "SyncRequest { version: ";
  append_version(out, request.version);
  out += ", cmd: " + debug_text(request.cmd) + ", data: " + debug_text(request.data) + " }";
  return out;
}

}  // namespace orvel_depot_lib::serial
