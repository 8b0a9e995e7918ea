// Files that appear whole or not at all: written under a temporary name in
// the same folder, flushed to the disk, then renamed. A reader never sees half
// a file, and a failed write leaves what was there before.
#pragma once

#include <string>

namespace greis_host {

// False with a one-line reason in error ("cannot write PATH: ...").
bool write_whole_file(const std::string& path, const std::string& content, std::string& error);

}  // namespace greis_host
