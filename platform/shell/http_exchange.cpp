/*
 * Compares header names and file endings without regard to case, and uses that for header lookup
 * and for choosing a content type. Lookups go through the list in order and return views into it,
 * so a result is valid only while the list stays unchanged.
 */
#include "platform/shell/http_exchange.h"

#include <algorithm>
#include <cctype>

namespace orvel_depot_lib::shell {

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string content_type_for_file(std::string_view path) {
  struct Ending { std::string_view ending, type; };
  static constexpr Ending ENDINGS[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"},   {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"},
      {".mp4", "video/mp4"},   {".webm", "video/webm"}, {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},   {".flac", "audio/flac"}, {".m4a", "audio/mp4"},   {".txt", "text/plain"},
  };
  // Only the last dot counts: photo.old.PNG gives .PNG and so image/png. A dot in a folder name
  // leaves a text with a slash, which matches no ending.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& e : ENDINGS) {
      if (iequals(path.substr(dot), e.ending)) return std::string(e.type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

}  // namespace orvel_depot_lib::shell
