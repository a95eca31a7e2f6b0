// What the browsing commands share in their spans and error lines: the log target, and the debug forms
// of the argument kinds that the fields show. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/response.h"
#include "core/model/validation_report.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::string_view API_LOG_TARGET = "orvel_depot_lib::gfile::api";

// ["a", "b"]: a list of ids as a span field shows it.
std::string list_field(const std::vector<std::string>& ids);

// The answer to a payload that broke its rules, logged first as "parameter validate error ...".
ResponseResult refuse_invalid(const model::ValidationReport& report);

// The answer to a failure, logged first as `message` followed by the error's debug form.
ResponseResult fail_logged(std::string_view message, const AppError& error);

}  // namespace orvel_depot_lib::gfile
