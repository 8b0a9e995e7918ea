// A RINEX file that appears whole or not at all. Its header can only be
// written once every record is known (the observation types some epoch
// carried, the GLONASS frequency numbers seen, the time of the last epoch), so
// the data records gather in a hidden temporary file in the target folder;
// finish() then writes the header and the records into a second temporary
// file there (gzip-compressed when asked), flushes it to the disk and renames
// it to its name. A file that exists under a RINEX name is complete.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace greis_host {
namespace rinex {

class RinexFile {
 public:
  // tag makes the temporary names unique among the files of one run.
  RinexFile(std::string dir, std::string tag);
  ~RinexFile();
  RinexFile(const RinexFile&) = delete;
  RinexFile& operator=(const RinexFile&) = delete;

  // Starts the records; false with error() set.
  bool open();
  bool is_open() const { return body_ != nullptr; }
  bool write(const char* data, std::size_t n);
  bool write(const std::string& s) { return write(s.data(), s.size()); }

  // Rewrites one record line on its way into the file (the line without its
  // end; out gets the line to write, also without its end).
  class LineFilter {
   public:
    virtual ~LineFilter() = default;
    virtual void filter(const char* line, std::size_t n, std::string& out) = 0;
  };
  // Writes the header and the records to dir/name and removes the temporary
  // records; false with error() set (nothing then appears under name).
  bool finish(const std::string& name, const std::string& header, LineFilter* filter, bool gzip);
  // Drops the records gathered so far.
  void discard();

  const std::string& error() const { return error_; }
  // The folder is there and takes files; false with a one-line reason.
  static bool check_folder(const std::string& dir, std::string& error);

 private:
  bool fail(const std::string& path, int err);

  std::string dir_;
  std::string body_path_;
  std::string part_path_;
  std::FILE* body_ = nullptr;
  std::string error_;
};

}  // namespace rinex
}  // namespace greis_host
