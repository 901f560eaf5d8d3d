// Folders of the nbhost tests' own under the test temp folder, and what nbhost left in them.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// This test process's own folder under the test temp folder (with a trailing slash), made on first
// use and removed when the process ends. Build folders run their tests at the same time on one
// machine; a fixed name under /tmp would let one run's nbhost overwrite another's output.
inline const std::string& process_folder() {
  struct Folder {
    std::string path;
    Folder() : path(::testing::TempDir() + "nbhost_tests_" + std::to_string(::getpid()) + "/") {
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// A new empty folder named nbhost_NAME in this process's folder.
inline std::string fresh_folder(const std::string& name) {
  const std::string dir = process_folder() + "nbhost_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What stat() says of a file; st_ino 0 when there is none.
inline struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H
