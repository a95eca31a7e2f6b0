// CatalogFile: plain reads of a program's catalog file from the test process, also while the program
// runs (read-only, waiting out its writes). Values come back as text, so sealed columns read meaningfully
// only through hex(). Each read opens the file anew; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

class CatalogFile {
 public:
  // The catalog of the program run with ORVEL_DEPOT_HOME = `home`.
  explicit CatalogFile(const TempDir& home);
  // The catalog of the program run with ORVEL_DEPOT_HOME = `home_folder`.
  explicit CatalogFile(const std::filesystem::path& home_folder);

  // The rows `sql` selects, each as the text of its columns (NULL as ""); none when the file or the
  // statement cannot be read.
  std::vector<std::vector<std::string>> rows(const std::string& sql) const;
  // The first column of the first row `sql` selects; "" when there is none.
  std::string scalar(const std::string& sql) const;
  std::string path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvel_depot_lib::testing
