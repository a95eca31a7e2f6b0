// Every row, result row and settings reply of the system, with the row engine's generic API
// (serialize_row_value, deserialize_row_value, decode_row_vec, serialize_row_json, deserialize_row_json,
// debug_text, clone_row, template_row, row_fields; see row_engine.h).
#pragma once

#include "app/serial/catalog_rows.h"
#include "app/serial/file_rows.h"
#include "app/serial/job_rows.h"
#include "app/serial/settings_rows.h"
