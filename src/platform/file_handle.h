#pragma once
// An open file together with its path, for code that writes or reads a file
// step by step (downloads, configuration replacement). Failures read like
// Go's *PathError ("write /x: no space left on device").

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

class FileHandle {
 public:
  enum class Mode {
    truncate,   // created when missing, emptied otherwise
    append,     // created when missing, written at its end
    exclusive,  // created; fails when the name exists
  };

  // Opens `path` for writing, creating it with `permissions` requested.
  static Result<FileHandle> openForWriting(const std::filesystem::path& path, Mode mode, mode_t permissions = 0600);
  static Result<FileHandle> openForReading(const std::filesystem::path& path);

  FileHandle(FileHandle&&) noexcept = default;
  FileHandle& operator=(FileHandle&&) noexcept = default;
  ~FileHandle() = default;  // closes without reporting

  const std::filesystem::path& path() const { return path_; }

  // Writes all of `data`, retrying short and interrupted writes.
  Status write(std::string_view data);
  // Reads up to `buffer.size()` bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  // Sets the permission bits exactly (the process's umask does not apply).
  Status setPermissions(mode_t permissions);
  // Flushes the file's data to the disk.
  Status sync();
  // Closes the file and reports what closing found.
  Status close();

 private:
  FileHandle(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// A new file in `dir` named `prefix` followed by a random decimal number,
// created exclusively (an existing name is never reused) with `permissions`.
Result<FileHandle> createTempFile(const std::filesystem::path& dir, std::string_view prefix,
                                  mode_t permissions = 0600);

}  // namespace orvane::platform
