// A RINEX file that appears whole or not at all. Its header can only be
// written once every record is known (the observation types some epoch
// carried, the GLONASS frequency numbers seen, the time of the last epoch), so
// the data records gather in a hidden temporary file in the target folder,
// through a buffer written out in large pieces; finish() then writes the
// header and the records into a second temporary file there (gzip-compressed
// when asked; the records copied by the kernel when they need no change),
// flushes it to the disk and renames it to its name. A file that exists under
// a RINEX name is complete. When the writer can tell the header's size while
// the records gather (set_header_size), they are placed after room for it,
// and a plain file whose header fills that room exactly is finished in place:
// the header written in front, the file renamed, no copy. Full buffers of
// records are written on a thread of the file's own while the next one
// fills; a write that failed is reported by the next call that writes or
// completes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  bool is_open() const { return body_ >= 0; }
  bool write(const char* data, std::size_t n);
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  // The bytes of records written so far: where the next record starts.
  std::uint64_t size() const { return flushed_ + buffer_.size(); }
  // The header's size as it would be now: the records move behind room for
  // it (copied when some are on the disk already, unless as many moved
  // before: finish() then copies them).
  bool set_header_size(std::uint64_t n);

  // Rewrites one record line on its way into the file (the line without its
  // end, offset where it starts among the records; out gets the line to
  // write, also without its end).
  class LineFilter {
   public:
    virtual ~LineFilter() = default;
    virtual void filter(const char* line, std::size_t n, std::uint64_t offset, std::string& out) = 0;
  };
  // Writes the header and the records (through filter unless it is null) to
  // dir/name and removes the temporary records; false with error() set
  // (nothing then appears under name).
  bool finish(const std::string& name, const std::string& header, LineFilter* filter, bool gzip);
  // Drops the records gathered so far.
  void discard();

  const std::string& error() const { return error_; }
  // The folder is there and takes files; false with a one-line reason.
  static bool check_folder(const std::string& dir, std::string& error);

 private:
  class Sink;
  class Writer;
  bool fail(const std::string& path, int err);
  // Hands the buffer over to be written.
  bool flush();
  // Waits until every record handed over is in the file.
  bool drain();
  // The header into the room in front of the records, the file renamed.
  bool finish_in_place(const std::string& target, const std::string& header);
  void sync_folder();
  // The records into the sink, as they are or through the filter; false
  // with err set when they cannot be read.
  bool copy_records(Sink& sink, bool gzip, LineFilter* filter, int& err);

  std::string dir_;
  std::string body_path_;
  std::string part_path_;
  int body_ = -1;
  std::uint64_t room_ = 0;     // the records start at this offset of the temporary file
  std::uint64_t flushed_ = 0;  // bytes of records in the temporary file
  std::uint64_t moved_ = 0;    // bytes of records copied to make room
  std::string buffer_;         // records not yet written; read back through it in finish()
  std::string out_;            // the sink's buffer
  std::string filtered_;       // a filtered line
  std::string error_;
  std::unique_ptr<Writer> writer_;  // started by the first full buffer
};

}  // namespace rinex
}  // namespace greis_host
