/*
 * Checks each payload through a chain of rules on a temporary Rules object, which gathers the
 * failures in one report and hands it over in done(). Rules are independent, so one bad value can
 * be listed twice: an empty pid fails its length and its pattern. The log forms are built field by
 * field through DebugText.
 */
#include "core/model/payload.h"

#include "core/model/debug_text.h"
#include "core/model/validate_rule.h"
#include "core/utf8.h"

namespace orvel_depot_lib::model {
namespace {

using validate_rule::CodePointPattern;

// Collects the failures of one payload's rules, in the order they run.
class Rules {
 public:
  // The reference returned is to the temporary that starts the chain, which lives until the full
  // expression ends; done() returns by value, so nothing refers to it afterwards.
  Rules& length(std::string_view field, std::string_view value, std::size_t min, std::size_t max,
                std::string_view key) {
    // With code points counted, a name of 255 three-byte characters (765 bytes) still fits
    // NAME_MAX_CHARS.
    const std::size_t n = utf8::code_point_count(value);
    if (n < min || n > max) report_.add(field, "length", key);
    return *this;
  }
  Rules& matches(std::string_view field, std::string_view value, const CodePointPattern& pattern,
                 std::string_view key) {
    if (!pattern.is_match(value)) report_.add(field, "regex", key);
    return *this;
  }
  // The 64-bit parameters let the 8-bit and 32-bit fields share this check without narrowing.
  Rules& range(std::string_view field, std::int64_t value, std::int64_t min, std::int64_t max,
               std::string_view key) {
    if (value < min || value > max) report_.add(field, "range", key);
    return *this;
  }
  // A check over the whole payload, reported under "__all__".
  Rules& whole(bool failed, std::string_view code, std::string_view key) {
    // Here true means failure, the opposite of matches(), where a match is a pass.
    if (failed) report_.add(WHOLE_PAYLOAD, code, key);
    return *this;
  }
  std::optional<ValidationReport> done() {
    if (report_.empty()) return std::nullopt;
    // Moves the collected errors out of the member, so done() must be the last call of a chain.
    return std::move(report_);
  }

 private:
  ValidationReport report_;
};

constexpr std::size_t NAME_MAX_CHARS = 255;
constexpr std::size_t ID_MAX_CHARS = 64;

}  // namespace

std::optional<ValidationReport> CreateDirectoryPayload::validate() const {
  using validate_rule::FILE_NAME_FORBIDDEN;
  using validate_rule::ID_PATTERN;
  // The forbidden-character check is filed under WHOLE_PAYLOAD with code "name": for "a/b",
  // errors_of("name") finds nothing.
  return Rules()
      .length("name", name, 1, NAME_MAX_CHARS, "all.files.error.name.length")
      .length("pid", pid, 1, ID_MAX_CHARS, "all.files.error.pid.length")
      .matches("pid", pid, ID_PATTERN, "all.files.error.pid.invalid")
      .length("store_id", store_id, 1, ID_MAX_CHARS, "all.files.error.store.id.length")
      .matches("store_id", store_id, ID_PATTERN, "all.files.error.store.id.invalid")
      .whole(FILE_NAME_FORBIDDEN.is_match(name), "name", "error.gfile.name.invalid")
      .done();
}

std::string CreateDirectoryPayload::debug_text() const {
  return DebugText("CreateDirectoryPayload")
      .text("name", name)
      .text("pid", pid)
      .flag("is_encrypt", is_encrypt)
      .text("store_id", store_id)
      .finish();
}

std::optional<ValidationReport> ListDirPayload::validate() const {
  // A default-constructed payload fails twice, as page_no and page_size start at 0. pid has no
  // rule here.
  return Rules()
      .range("order_type", order_type, 0, 9, "all.files.error.order.type.invalid")
      .range("page_no", page_no, 1, 9'999'999, "error.page.no.invalid")
      .range("page_size", page_size, 1, 100, "error.page.size.invalid")
      .done();
}

std::string ListDirPayload::debug_text() const {
  return DebugText("ListDirPayload")
      .text("pid", pid)
      .number("order_type", order_type)
      .number("page_no", page_no)
      .number("page_size", page_size)
      .finish();
}

std::optional<ValidationReport> RenameFilePayload::validate() const {
  // A new name is not checked for forbidden characters here; only a new folder's name is.
  return Rules()
      .length("file_id", file_id, 1, ID_MAX_CHARS, "all.files.error.pid.length")
      .matches("file_id", file_id, validate_rule::ID_PATTERN, "all.files.error.pid.invalid")
      .length("name", name, 1, NAME_MAX_CHARS, "all.files.error.name.length")
      .done();
}

std::optional<ValidationReport> SetupPayload::validate() const {
  // name needs no length rule to refuse an empty text, since its pattern does that; it has no
  // upper limit.
  return Rules()
      .matches("name", name, validate_rule::NAME_PATTERN, "settings.error.name.invalid")
      .length("password", password, 1, 32, "settings.error.password.length.exceed")
      .matches("password", password, validate_rule::PASSWORD_PATTERN, "settings.error.password.invalid")
      .done();
}

// The three patterns also make their fields mandatory, as an empty text never matches. secret_key
// may be empty; 64 bytes pass and 65 fail.
std::optional<ValidationReport> StoreInfoPayload::validate() const {
  using validate_rule::ID_PATTERN;
  // access_key deliberately reports the secret-key message key: that is the key the interface has for it.
  return Rules()
      .matches("access_key", access_key, ID_PATTERN, "settings.store.info.secret_key.invalid")
      .matches("region", region, ID_PATTERN, "settings.store.info.region.invalid")
      .matches("bucket_name", bucket_name, ID_PATTERN, "settings.store.info.bucket_name.invalid")
      .whole(secret_key.size() > SECRET_KEY_MAX_BYTES, "secret_key", "settings.error.secret_key.invalid")
      .done();
}

}  // namespace orvel_depot_lib::model
