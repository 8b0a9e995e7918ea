// Loading the decoder module the way a host does: dlopen, LoadApp with the
// host object, the factory registered under 794; raw decoders from the
// factory (compact) or, for the full variant, from the module's exported
// creator.
#pragma once

#include "hostapi/host_interface.h"
#include "tools/greis-host/options.h"

#include <string>

namespace greis_host {

// The module beside the program: <dir of the executable>/../lib/libgreis_javad.so.
std::string default_module_path();

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // dlopen and LoadApp (the factory registers with the host's interface
  // manager); false with a one-line reason.
  bool load(const std::string& path, QzUnknown* host, std::string& error);
  // A raw decoder of the variant, its hidden window created for host.
  QzRawDecoder* create(Variant variant, QzDecoderFactory* factory, QzUnknown* host, std::string& error);
  void unload();

 private:
  void* handle_ = nullptr;
};

}  // namespace greis_host
