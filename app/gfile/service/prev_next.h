// Previous and next picture: where a picture stands among the finished pictures (status 1, file type
// 100 to 199) of its folder in a listing order, and the ids of its neighbours.
//
// The name orders (0 ascending, 1 descending; opened names, byte order) number from 0; an id that is
// not among the pictures stands after the last one (row_num = their number, with the last picture as
// its one neighbour). The other orders (2 to 5; every other type as 3, newest first) number from 1 and
// refuse an id that is not among the pictures with InvalidParameter. The window holds the positions
// row_num − 1 to row_num + 1 that exist, in order.
//
// Log events (DEBUG, target orvel_depot_lib::gfile::service): "records len " and "rownum ... rn_vec"
// in the name orders. Reads only; blocking; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/records.h"

namespace orvel_depot_lib::gfile {

Result<PrevNextFileResult> get_prev_next_file(AppContext& ctx, std::string_view file_id, std::string_view pid,
                                              std::uint8_t order_type);

}  // namespace orvel_depot_lib::gfile
