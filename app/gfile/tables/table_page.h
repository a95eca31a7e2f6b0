// PagedResult: one page of a table read, as every paged read of the catalog answers it.
//
// records: the rows of the page in statement order; total: the number of rows the read matches (0 when
// not counted); page_no and page_size: the request's, a page number below 1 reported as 1 and a page
// size of 0 as 10; do_count: whether the total was counted. Plain value; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace orvel_depot_lib::gfile {

template <class T>
struct PagedResult {
  std::vector<T> records;
  std::uint64_t total = 0;
  std::uint64_t page_no = 1;
  std::uint64_t page_size = 10;
  bool do_count = true;
};

}  // namespace orvel_depot_lib::gfile
