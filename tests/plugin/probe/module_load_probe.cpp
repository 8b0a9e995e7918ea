// A process that links none of the module's libraries and loads the module
// at run time, as a host built without them does: the module's libraries
// then come with it, and their thread-locals must fit the room the loader
// keeps for libraries loaded late. Prints "loaded" and exits with 0 when the
// module and its LoadApp were found, else the loader's complaint and 1.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_load_probe MODULE\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("%s\n", dlerror());
    return 1;
  }
  if (dlsym(module, "LoadApp") == nullptr) {
    std::printf("no LoadApp\n");
    return 1;
  }
  std::printf("loaded\n");
  return 0;
}
