// File kinds, their media types and the ORDER BY texts of the listing orders.
//
// A file kind is a number: 0 folder, 100-111 images, 200-226 videos, 300-337 audio, 400-427 archives,
// 99999 any other extension. The catalog's file_type column is signed 16-bit and keeps the kind's low
// 16 bits, so 99999 is stored as -31073. All functions are pure over constant tables; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvel_depot_lib::gfile {

inline constexpr std::uint32_t FILE_KIND_FOLDER = 0;
inline constexpr std::uint32_t FILE_KIND_UNKNOWN = 99999;

// The kind of an extension given without its dot. The extension's first letter is upper-cased and a
// leading digit gets an "X" in front ("jpg" and "Jpg" → 106, "3gp" and "x3gp" → 225), then the result is
// compared exactly with the kind names, so "JPG" → 99999. No extension names the folder kind:
// "folder" → 99999, as do "" and every unlisted extension.
std::uint32_t file_type_of(std::string_view extension);

// The media type of a kind, or "" for kinds without one (0, 206-226, 311-337, 400-427, 99999, others).
std::string_view mime_of(std::uint32_t kind);

// The kind's name ("Jpg", "X3gp", "Folder", "Unknown"); "" for a number that is no kind.
std::string_view file_kind_name(std::uint32_t kind);

// The kind as the catalog's signed 16-bit file_type stores it (its low 16 bits): 99999 → -31073.
std::int16_t stored_file_type(std::uint32_t kind);

// " order by …" for an order type: 1 name desc, 2 mtime asc, 3 mtime desc, 4 size asc, 5 size desc;
// 0 and every other value name asc.
std::string_view order_by_sql(std::uint8_t order_type);

}  // namespace orvel_depot_lib::gfile
