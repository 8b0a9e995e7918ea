/*
 * Finds, loads and starts the decoder module, a shared library, then has it make raw decoders. A
 * load must succeed before a decoder is created, and the decoders' code lives in the library, so
 * they must not be used after the unload.
 */
#include "tools/greis-host/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace greis_host {

std::string default_module_path() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, hence the byte kept free for it. A program at
  // /opt/g/bin/host gives /opt/g/bin/../lib/libgreis_javad.so; if the call fails, the path starts
  // from the working directory.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir = ".";
  if (n > 0) {
    buf[n] = '\0';
    dir = buf;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  }
  return dir + "/../lib/libgreis_javad.so";
}

Module::~Module() { unload(); }

void Module::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  // Makes a second unload, such as the destructor's after an explicit one, do nothing.
  handle_ = nullptr;
}

bool Module::load(const std::string& path, QzUnknown* host, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = "cannot load the module " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  auto load_app = reinterpret_cast<LoadAppFunction>(dlsym(handle_, "LoadApp"));
  if (load_app == nullptr) {
    // The handle stays set on this failure and the next; unload releases it.
    error = "the module " + path + " exports no LoadApp";
    return false;
  }
  if (load_app(host) != 0) {
    error = "LoadApp of " + path + " failed";
    return false;
  }
  return true;
}

QzRawDecoder* Module::create(Variant variant, QzDecoderFactory* factory, QzUnknown* host, std::string& error) {
  if (variant == Variant::Compact) {
    QzRawDecoder* raw = factory->CreateRawDecoder(0, 0);
    if (raw == nullptr) error = "the factory made no raw decoder";
    return raw;
  }
  // The full variant is not offered by the factory: the module exports a
  // creator for it.
  auto create_full = reinterpret_cast<CreateFullRawDecoderFunction>(dlsym(handle_, kCreateFullRawDecoderName));
  if (create_full == nullptr) {
    error = std::string("the module exports no ") + kCreateFullRawDecoderName;
    return nullptr;
  }
  QzRawDecoder* raw = create_full(host);
  if (raw == nullptr) error = "the module made no full raw decoder";
  return raw;
}

}  // namespace greis_host
