// ValidationReport: the failed rules of one payload, by field, in the order the checks ran.
//
// Fields keep the order in which their first error was added, so a report's text is the same on every
// run. Checks over more than one field report under WHOLE_PAYLOAD ("__all__"). Plain value type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel_depot_lib::model {

inline constexpr std::string_view WHOLE_PAYLOAD = "__all__";

struct ValidationError {
  std::string code;         // "length", "regex", "range"; "name" or "secret_key" for whole-payload checks
  std::string message_key;  // what the user sees, after translation
};

class ValidationReport {
 public:
  using FieldErrors = std::pair<std::string, std::vector<ValidationError>>;

  // Appends an error to the field's list, creating the field after the existing ones.
  void add(std::string_view field, std::string_view code, std::string_view message_key);
  bool empty() const { return fields_.empty(); }
  const std::vector<FieldErrors>& fields() const { return fields_; }
  // The errors of one field, or null when it has none.
  const std::vector<ValidationError>* errors_of(std::string_view field) const;
  // One line per field, "field: key1, key2", lines joined by "\n" with none after the last.
  std::string text() const;
  // The log form: every invalid field with the code and message key of each failed rule, never the
  // rejected value: ValidationErrors { name: [ValidationError { code: "regex", message: "…" }] }
  std::string debug_text() const;

 private:
  std::vector<FieldErrors> fields_;
};

}  // namespace orvel_depot_lib::model
