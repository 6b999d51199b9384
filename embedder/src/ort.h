#pragma once
// A small binding of our own to ONNX Runtime's C interface. The library is not
// in Debian and ships no header we keep, so it is opened with dlopen and its
// function table is declared here by slot position.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvak::embedder::ort {

struct Api;  // the slot table, private to ort.cpp

// One value handed to or received from a run: a float or int64 tensor.
struct Tensor {
  std::vector<int64_t> shape;
  std::vector<float> floats;    // element type float
  std::vector<int64_t> int64s;  // element type int64
  bool is_float = true;
};

// Input over caller-owned memory; the buffers must outlive the run.
struct InputView {
  std::string name;
  std::vector<int64_t> shape;
  const float* floats = nullptr;  // exactly one of the two is set
  const int64_t* int64s = nullptr;
  size_t count = 0;
};

struct NamedOutput {
  std::string name;
  // The output as 32-bit floats; an error text when it is not a float tensor.
  std::expected<Tensor, std::string> value;
};

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }

  // Runs with the given inputs and receives every output, in model order.
  // The error is the runtime's own message.
  std::expected<std::vector<NamedOutput>, std::string> run(std::span<const InputView> inputs);

 private:
  friend class Runtime;
  Session() = default;
  const Api* api_ = nullptr;
  void* session_ = nullptr;
  void* memory_info_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

class Runtime {
 public:
  // The process-wide runtime, loaded on first use from libonnxruntime.so.1
  // beside the executable. A load failure is remembered and returned again.
  static std::expected<Runtime*, std::string> get();

  // Loads a library from an explicit path (tests of the loader use this).
  static std::expected<std::unique_ptr<Runtime>, std::string> open(const std::string& library_path);

  ~Runtime();

  // A session over a model file, with the given intra-operation threads and
  // the CPU alone. The error is the runtime's own message.
  std::expected<std::unique_ptr<Session>, std::string> load(const std::string& model_path,
                                                            int intra_threads);

 private:
  Runtime() = default;
  void* handle_ = nullptr;
  const Api* api_ = nullptr;
  void* env_ = nullptr;
};

// Where the program looks for libonnxruntime.so.1: the folder of /proc/self/exe.
std::string default_library_path();

}  // namespace corvak::embedder::ort
