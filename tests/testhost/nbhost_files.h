// Folders of the nbhost tests' own under the test temp folder, and what nbhost left in them.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// A new empty folder named nbhost_NAME under the test temp folder.
inline std::string fresh_folder(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "nbhost_" + name;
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

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_FILES_H
