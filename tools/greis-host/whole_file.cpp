/*
 * Saves a string as a complete file in steps whose order matters: the data must be on the disk
 * before the rename shows it under path.
 */
#include "tools/greis-host/whole_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace greis_host {

bool write_whole_file(const std::string& path, const std::string& content, std::string& error) {
  // Hidden, and unique per process: two runs writing the same report do not
  // share a temporary file.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // With process id 123, "out/a.txt" is first written as "out/.a.txt.tmp.123".
  const std::string temp = dir + "." + name + ".tmp." + std::to_string(getpid());
  const auto failed = [&](int err) {
    error = "cannot write " + path + ": " + std::strerror(err);
    std::remove(temp.c_str());
    return false;
  };
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size() && std::fflush(f) == 0 &&
                       fsync(fileno(f)) == 0;
  // Saved before fclose(), which runs in either case and may overwrite errno.
  const int err = errno;
  // An earlier write error takes precedence over one from closing.
  if (std::fclose(f) != 0 || !written) return failed(written ? errno : err);
  if (std::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  return true;
}

}  // namespace greis_host
