/*
 * Keeps the failures in a vector of fields searched from the front, which preserves the order of
 * first failure without a separate index. A field is created together with its first error, so no
 * listed field has an empty error list, and both text forms walk the same entries.
 */
#include "core/model/validation_report.h"

#include "core/model/debug_text.h"

namespace orvel_depot_lib::model {

void ValidationReport::add(std::string_view field, std::string_view code, std::string_view message_key) {
  ValidationError error{std::string(code), std::string(message_key)};
  for (auto& [name, errors] : fields_) {
    if (name == field) {
      errors.push_back(std::move(error));
      return;
    }
  }
  fields_.emplace_back(std::string(field), std::vector<ValidationError>{std::move(error)});
}

const std::vector<ValidationError>* ValidationReport::errors_of(std::string_view field) const {
  for (const auto& [name, errors] : fields_) {
    // Points into fields_: a later add() may reallocate the storage and leave the pointer
    // dangling.
    if (name == field) return &errors;
  }
  return nullptr;
}

std::string ValidationReport::text() const {
  std::string out;
  for (const auto& [name, errors] : fields_) {
    // Each field writes at least ": ", so a non-empty text means a field came before.
    if (!out.empty()) out += '\n';
    out += name;
    out += ": ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) out += ", ";
      out += errors[i].message_key;
    }
  }
  return out;
}

std::string ValidationReport::debug_text() const {
  std::string out = "ValidationErrors {";
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    const auto& [name, errors] = fields_[f];
    out += f == 0 ? " " : ", ";
    out += name;
    out += ": [";
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) out += ", ";
      out += "ValidationError { code: " + quoted(errors[i].code) + ", message: " + quoted(errors[i].message_key) + " }";
    }
    out += ']';
  }
  // An empty report reads "ValidationErrors {}", without inner spaces.
  out += fields_.empty() ? "}" : " }";
  return out;
}

}  // namespace orvel_depot_lib::model
