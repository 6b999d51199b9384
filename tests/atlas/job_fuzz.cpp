// libFuzzer target over the job-line reader and the list of times:
//   CXX=clang++ cmake -B build-fuzz && ninja -C build-fuzz corvak_atlas_job_fuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  (void)corvak::tools::atlas::is_oku(line);
  (void)corvak::tools::atlas::zaman_listesi(line);
  return 0;
}
