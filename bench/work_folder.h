// A folder of the system's temporary folder for a benchmark's files (clips, applets, outputs),
// removed with everything in it when the benchmark is done with it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct WorkFolder {
  std::string path;  // empty when it could not be made
  explicit WorkFolder(const char *prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(name.data())) path = name;
  }
  WorkFolder(const WorkFolder &) = delete;
  WorkFolder &operator=(const WorkFolder &) = delete;
  ~WorkFolder() {
    if (path.empty()) return;
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    if (failed) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
};
