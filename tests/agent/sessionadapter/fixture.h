#pragma once
// Builders for the agents' folders in a test's home folder.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "agent/sessionadapter/environment.h"
#include "common/time_format.h"
#include "support/temp_dir.h"

namespace orvane::sessionadapter::fixture {

namespace fs = std::filesystem;

// A distinct lower-case UUID per number.
inline std::string uuid(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-1111-4222-8333-%012x", n, n);
  return text;
}

inline void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  testing::writeFile(path, content);
}

// Sets the modification time to whole seconds since 1970.
inline void setModified(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

inline timefmt::TimePoint unixTime(std::int64_t seconds) {
  return timefmt::TimePoint(std::chrono::seconds(seconds));
}

// Replaces the content with another of the same size and keeps the
// modification time, so the fingerprint stays the same.
inline void swapContentKeepingMetadata(const fs::path& path, std::string content) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (content.size() > size) throw std::runtime_error("replacement is longer than the file");
  content.resize(size, ' ');
  testing::writeFile(path, content);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A connection used by a test to build or hold a database.
class Database {
 public:
  explicit Database(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sqlite: " + text + " in " + sql);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

inline void execSql(const fs::path& path, const std::string& sql) { Database(path).exec(sql); }

// A home folder of its own for each test.
class HomeTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path() / "home"; }
  Environment env() const { return fixedEnvironment(home()); }

  testing::TempDir temp_;
};

}  // namespace orvane::sessionadapter::fixture
