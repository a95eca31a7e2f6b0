// Typed decoding of a JSON argument object into a plain struct, driven by a table of (key, member)
// fields. Arguments are decoded in table order and the first failure ends decoding; its text names the
// key and the caller ("command list_dir_by_pid"). Keys outside the table are ignored.
//
// Accepted values: std::string ← JSON string; bool ← true/false; integer members ← JSON integers in the
// member's range, written without fraction or exponent (1.0 and 1e3 are refused); std::vector<std::string>
// ← array of strings; nlohmann::json ← any value; std::optional<T> ← absent or null, else as T. null is a
// value of the wrong type everywhere else. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/expected.h"

namespace orvel_depot_lib::shell {

// Why a call is refused before anything runs: a text of the shell's own, shown to the page as it is.
struct Rejection {
  std::string text;
};

template <class S, class M>
struct ArgField {
  std::string_view key;
  M S::*member;
};

template <class S, class M>
constexpr ArgField<S, M> arg(std::string_view key, M S::*member) {
  return {key, member};
}

// Why a value does not fit, as "expected int32 but got 1.0"; nothing when it fits.
std::optional<std::string> decode_value(const nlohmann::json& value, std::string& out);
std::optional<std::string> decode_value(const nlohmann::json& value, bool& out);
std::optional<std::string> decode_value(const nlohmann::json& value, std::uint8_t& out);
std::optional<std::string> decode_value(const nlohmann::json& value, std::int32_t& out);
std::optional<std::string> decode_value(const nlohmann::json& value, std::uint64_t& out);
std::optional<std::string> decode_value(const nlohmann::json& value, std::vector<std::string>& out);
std::optional<std::string> decode_value(const nlohmann::json& value, nlohmann::json& out);

std::string missing_argument_text(std::string_view key, std::string_view caller);
std::string invalid_argument_text(std::string_view key, std::string_view caller, std::string_view reason);

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Decodes one field; on failure writes the rejection text and returns false.
template <class S, class M>
bool decode_field(const nlohmann::json* payload, const ArgField<S, M>& field, S& out, std::string_view caller,
                  std::string& failure) {
  const nlohmann::json* value = nullptr;
  if (payload != nullptr && payload->is_object()) {
    const auto it = payload->find(field.key);
    if (it != payload->end()) value = &*it;
  }
  if constexpr (IsOptional<M>::value) {
    if (value == nullptr || value->is_null()) {
      (out.*field.member).reset();
      return true;
    }
    typename M::value_type inner{};
    if (auto reason = decode_value(*value, inner)) {
      failure = invalid_argument_text(field.key, caller, *reason);
      return false;
    }
    out.*field.member = std::move(inner);
    return true;
  } else {
    if (value == nullptr) {
      failure = missing_argument_text(field.key, caller);
      return false;
    }
    if (auto reason = decode_value(*value, out.*field.member)) {
      failure = invalid_argument_text(field.key, caller, *reason);
      return false;
    }
    return true;
  }
}

}  // namespace detail

// Decodes payload (which may be null or not an object: then no key is present) by the field table.
template <class S, class... M>
Expected<S, Rejection> decode_args(const nlohmann::json* payload, const std::tuple<ArgField<S, M>...>& fields,
                                     std::string_view caller) {
  S out{};
  std::string failure;
  const bool ok = std::apply(
      [&](const auto&... field) { return (detail::decode_field(payload, field, out, caller, failure) && ...); },
      fields);
  if (!ok) return Unexpected{Rejection{std::move(failure)}};
  return out;
}

}  // namespace orvel_depot_lib::shell
