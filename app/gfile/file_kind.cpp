/*
 * Translates file extensions into numeric kinds, and kinds into names, MIME types and a 16-bit
 * stored form; it also picks the sort clause for listings. The extension table is the source of
 * the numbers: both lookup maps are built from it once, on first use, and are only read
 * afterwards. file_type_of brings an extension into the same capitalised form as the table's names
 * before looking it up. mime_of has its own list of numbers, which must be kept in step with the
 * table by hand.
 */
#include "app/gfile/file_kind.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"

namespace orvel_depot_lib::gfile {
namespace {

struct KindRange {
  std::uint32_t first;
  std::vector<std::string_view> extensions;  // numbered consecutively from `first`
};

// Position is meaning: an entry inserted in the middle renumbers those after it and puts mime_of
// out of step, so additions belong at the end of a range. A range must also stay short of the next
// one's first number; the images now take 100 to 111.
const KindRange KIND_RANGES[] = {
    {100, {"apng", "avif", "bmp", "gif", "ico", "jpeg", "jpg", "png", "svg", "tif", "tiff", "webp"}},
    {200,
     {"avi", "mp4",  "mpeg", "ogv", "ts",  "webm", "mkv", "flv", "vob", "mts", "m2ts", "mov", "qt", "wmv",
      "rm",  "rmvb", "asf",  "amv", "m4v", "mpg",  "mp2", "mpe", "mpv", "m2v", "svi",  "3gp", "3g2"}},
    {300, {"aac", "mid",  "midi", "mp3", "oga",  "opus", "wav",  "weba", "wma", "ape", "flac", "aa",  "aax",
           "act", "aiff", "alac", "amr", "au",   "awb",  "dss",  "dvf",  "gsm", "ivs", "m4a",  "m4b", "m4p",
           "mpc", "msv",  "nmf",  "ogg", "mogg", "ra",   "rf64", "sln",  "tta", "voc", "vox",  "wv"}},
    {400,
     {"ar", "iso", "tar", "br",  "bz2", "genozip", "gz",  "lz",  "lz4",  "lzma", "lzo", "rz",  "sz",   "xz",
      "z",  "zst", "7z",  "s7z", "ear", "jar",     "rar", "txz", "tbz2", "tlz",  "war", "zip", "zipx", "zz"}},
};

struct KindTables {
  std::unordered_map<std::string, std::uint32_t> by_name;
  std::unordered_map<std::uint32_t, std::string> name_of;
};

std::string prefixed(char first, std::string_view rest) {
  std::string s(1, first);
  s += rest;
  return s;
}

// Expects a non-empty, lower-case extension, as in the table: "png" gives "Png" and "7z" gives
// "X7z".
std::string kind_name_of_extension(std::string_view ext) {
  if (ext[0] >= '0' && ext[0] <= '9') return prefixed('X', ext);
  std::string name(ext);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

const KindTables& tables() {
  static const KindTables t = [] {
    KindTables t;
    for (const auto& range : KIND_RANGES) {
      std::uint32_t kind = range.first;
      for (std::string_view ext : range.extensions) {
        std::string name = kind_name_of_extension(ext);
        // An existing entry is kept, so an extension listed twice would resolve to its first
        // number. The name is copied here because the next line moves it away.
        t.by_name.emplace(name, kind);
        t.name_of.emplace(kind, std::move(name));
        ++kind;
      }
    }
    // These two go into name_of only, so a file with the extension "folder" is still unknown and
    // not taken for a folder.
    t.name_of.emplace(FILE_KIND_FOLDER, "Folder");
    t.name_of.emplace(FILE_KIND_UNKNOWN, "Unknown");
    return t;
  }();
  return t;
}

// The first character of the upper-case mapping of a non-ASCII character, where that character is
// ASCII (the only case in which a kind name can still match); 0 otherwise.
char ascii_upper_of(char32_t c) {
  struct Mapping {
    char32_t from;
    char to;
  };
  static constexpr Mapping MAPPINGS[] = {
      {0x00DF, 'S'}, {0x0131, 'I'}, {0x017F, 'S'}, {0x01F0, 'J'}, {0x1E96, 'H'}, {0x1E97, 'T'},
      {0x1E98, 'W'}, {0x1E99, 'Y'}, {0x1E9A, 'A'}, {0xFB00, 'F'}, {0xFB01, 'F'}, {0xFB02, 'F'},
      {0xFB03, 'F'}, {0xFB04, 'F'}, {0xFB05, 'S'}, {0xFB06, 'S'},
  };
  for (auto m : MAPPINGS) {
    if (m.from == c) return m.to;
  }
  return 0;
}

}  // namespace

// Only the first character is adapted: "png" and "Png" both give 107, while "PNG" matches nothing.
// The extension comes without its dot, as ".png" would not match either.
std::uint32_t file_type_of(std::string_view extension) {
  std::string_view rest = extension;
  auto first = utf8::next_code_point(rest);
  if (!first) return FILE_KIND_UNKNOWN;
  std::string name;
  if (*first >= U'0' && *first <= U'9') {
    // Other numeric characters would give "X" and a non-ASCII text, which names no kind either.
    name = prefixed('X', extension);
  } else if (*first < 0x80) {
    name = std::string(extension);
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  } else if (char upper = ascii_upper_of(*first)) {
    // The long s, U+017F, followed by "vg" gives "Svg" and so 108.
    name = prefixed(upper, rest);
  } else {
    return FILE_KIND_UNKNOWN;
  }
  const auto& by_name = tables().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? FILE_KIND_UNKNOWN : it->second;
}

// Covers only part of the kinds: 206, for "mkv", falls through to the empty text, so callers must
// cope with having no type.
std::string_view mime_of(std::uint32_t kind) {
  switch (kind) {
    case 100:
      return "image/apng";
    case 101:
      return "image/avif";
    case 102:
      return "image/bmp";
    case 103:
      return "image/gif";
    case 104:
      return "image/vnd.microsoft.icon";
    case 105:
    case 106:
      return "image/jpeg";
    case 107:
      return "image/png";
    case 108:
      return "image/svg+xml";
    case 109:
    case 110:
      return "image/tiff";
    case 111:
      return "image/webp";
    case 200:
      return "video/x-msvideo";
    case 201:
      return "video/mp4";
    case 202:
      return "video/mpeg";
    case 203:
      return "video/ogg";
    case 204:
      return "video/mp2t";
    case 205:
      return "video/webm";
    case 300:
      return "audio/aac";
    case 301:
      return "audio/midi";
    case 302:
      return "audio/x-midi";
    case 303:
      return "audio/mpeg";
    case 304:
      return "audio/ogg";
    case 305:
      return "audio/opus";
    case 306:
      return "audio/wav";
    case 307:
      return "audio/webm";
    case 308:
      return "audio/x-ms-wma";
    case 309:
      return "audio/x-monkeys-audio";
    case 310:
      return "audio/x-flac";
    default:
      return "";
  }
}

// The view points into the static table, which does not change once built, so it stays valid while
// the program runs. A number without a name, such as 112, gives an empty view.
std::string_view file_kind_name(std::uint32_t kind) {
  const auto& name_of = tables().name_of;
  auto it = name_of.find(kind);
  return it == name_of.end() ? std::string_view() : std::string_view(it->second);
}

// Keeps the low 16 bits and reads them as signed: 107 stays 107, 65535 becomes -1 and 65536
// becomes 0.
std::int16_t stored_file_type(std::uint32_t kind) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(kind & 0xFFFFu));
}

// Only these fixed texts can reach the query, whatever number comes in; 0 and values above 5 sort
// by name ascending. The leading space lets the clause be appended directly to a statement.
std::string_view order_by_sql(std::uint8_t order_type) {
  switch (order_type) {
    case 1:
      return " order by name desc";
    case 2:
      return " order by mtime asc";
    case 3:
      return " order by mtime desc";
    case 4:
      return " order by size asc";
    case 5:
      return " order by size desc";
    default:
      return " order by name asc";
  }
}

}  // namespace orvel_depot_lib::gfile
