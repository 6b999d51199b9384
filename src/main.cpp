// corvak: the desktop application. The shell grows here; for now it reports
// its version so the build and the run command have a program to start.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("corvak 0.1.0");
    return 0;
  }
  std::puts("corvak 0.1.0: the application window is not built yet");
  return 0;
}
