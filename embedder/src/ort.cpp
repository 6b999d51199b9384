/*
 * Loads ONNX Runtime with dlopen and calls it through a function table declared by hand.
 * Runtime::get opens the library once per process, Runtime::load builds a Session that remembers
 * the model's input and output names, and Session::run wraps the caller's buffers and copies float
 * outputs out. Statuses go through check, which turns them into std::expected errors. Sessions use
 * the table obtained by the Runtime and are created in its environment, so the Runtime must come
 * first and outlive them.
 */
#include "ort.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <mutex>

namespace corvak::embedder::ort {

// Opaque runtime objects; only pointers to them cross the boundary.
using St = void*;  // OrtStatus*, NULL is success
using Obj = void*;

// Slot layout of the function table (API version 13; slots only grow at the end).
struct Api {
  St (*CreateStatus)(int, const char*);         // 0
  int (*GetErrorCode)(const void*);             // 1
  const char* (*GetErrorMessage)(const void*);  // 2
  St (*CreateEnv)(int, const char*, Obj*);      // 3
  // The pads keep later members at their slot numbers, so their lengths matter: this one covers
  // slots 4, 5 and 6. To use slot 15, pad14_22[9] would be split into one pad, the new member and
  // seven pads.
  void* pad4_6[3];
  St (*CreateSession)(const void*, const char*, const void*, Obj*);  // 7
  void* pad8;
  St (*Run)(Obj, const void*, const char* const*, const void* const*, size_t, const char* const*,
            size_t,
            Obj*);                   // 9
  St (*CreateSessionOptions)(Obj*);  // 10
  void* pad11_12[2];
  St (*SetSessionExecutionMode)(Obj, int);  // 13
  void* pad14_22[9];
  St (*SetSessionGraphOptimizationLevel)(Obj, int);  // 23
  St (*SetIntraOpNumThreads)(Obj, int);              // 24
  St (*SetInterOpNumThreads)(Obj, int);              // 25
  void* pad26_29[4];
  St (*SessionGetInputCount)(const void*, size_t*);   // 30
  St (*SessionGetOutputCount)(const void*, size_t*);  // 31
  void* pad32_35[4];
  St (*SessionGetInputName)(const void*, size_t, Obj, char**);   // 36
  St (*SessionGetOutputName)(const void*, size_t, Obj, char**);  // 37
  void* pad38_48[11];
  St (*CreateTensorWithDataAsOrtValue)(const void*, void*, size_t, const int64_t*, size_t, int,
                                       Obj*);  // 49
  St (*IsTensor)(const void*, int*);           // 50
  St (*GetTensorMutableData)(Obj, void**);     // 51
  void* pad52_59[8];
  St (*GetTensorElementType)(const void*, int*);       // 60
  St (*GetDimensionsCount)(const void*, size_t*);      // 61
  St (*GetDimensions)(const void*, int64_t*, size_t);  // 62
  void* pad63;
  St (*GetTensorShapeElementCount)(const void*, size_t*);  // 64
  St (*GetTensorTypeAndShape)(const void*, Obj*);          // 65
  void* pad66_68[3];
  St (*CreateCpuMemoryInfo)(int, int, Obj*);  // 69
  void* pad70_75[6];
  St (*AllocatorFree)(Obj, void*);  // 76
  void* pad77;
  St (*GetAllocatorWithDefaultOptions)(Obj*);  // 78
  void* pad79_91[13];
  void (*ReleaseEnv)(Obj);         // 92
  void (*ReleaseStatus)(Obj);      // 93
  void (*ReleaseMemoryInfo)(Obj);  // 94
  void (*ReleaseSession)(Obj);     // 95
  void (*ReleaseValue)(Obj);       // 96
  void* pad97_98[2];
  void (*ReleaseTensorTypeAndShapeInfo)(Obj);  // 99
  void (*ReleaseSessionOptions)(Obj);          // 100
};

// Compares a member's byte offset, divided by the pointer size, with its slot number, so a wrong
// pad length stops the build instead of calling the wrong function. Members not listed sit between
// listed ones or before the first.
#define CORVAK_SLOT(member, n) static_assert(offsetof(Api, member) / sizeof(void*) == n, #member)
CORVAK_SLOT(CreateEnv, 3);
CORVAK_SLOT(CreateSession, 7);
CORVAK_SLOT(Run, 9);
CORVAK_SLOT(CreateSessionOptions, 10);
CORVAK_SLOT(SetSessionExecutionMode, 13);
CORVAK_SLOT(SetSessionGraphOptimizationLevel, 23);
CORVAK_SLOT(SetIntraOpNumThreads, 24);
CORVAK_SLOT(SetInterOpNumThreads, 25);
CORVAK_SLOT(SessionGetInputCount, 30);
CORVAK_SLOT(SessionGetOutputCount, 31);
CORVAK_SLOT(SessionGetInputName, 36);
CORVAK_SLOT(SessionGetOutputName, 37);
CORVAK_SLOT(CreateTensorWithDataAsOrtValue, 49);
CORVAK_SLOT(GetTensorMutableData, 51);
CORVAK_SLOT(GetTensorElementType, 60);
CORVAK_SLOT(GetDimensions, 62);
CORVAK_SLOT(GetTensorShapeElementCount, 64);
CORVAK_SLOT(GetTensorTypeAndShape, 65);
CORVAK_SLOT(CreateCpuMemoryInfo, 69);
CORVAK_SLOT(AllocatorFree, 76);
CORVAK_SLOT(GetAllocatorWithDefaultOptions, 78);
CORVAK_SLOT(ReleaseEnv, 92);
CORVAK_SLOT(ReleaseValue, 96);
CORVAK_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
CORVAK_SLOT(ReleaseSessionOptions, 100);
#undef CORVAK_SLOT

// The only thing looked up by symbol name; the rest is reached through the table that GetApi
// returns.
struct ApiBase {
  const Api* (*GetApi)(uint32_t);
  const char* (*GetVersionString)();
};

namespace {

constexpr uint32_t kApiVersion = 13;
// Element type codes, used both to label inputs and to check outputs.
constexpr int kElemFloat = 1;
constexpr int kElemInt64 = 7;
constexpr int kLogError =
    3;  // the helper writes nothing to stderr itself; keep the runtime quiet too

// Takes ownership of a status: its message, or nothing on success.
std::expected<void, std::string> check(const Api* api, St status) {
  if (status == nullptr) return {};
  // The message belongs to the status, so it is copied before the status is released.
  const char* msg = api->GetErrorMessage(status);
  std::string text = msg ? msg : "unknown ONNX Runtime error";
  api->ReleaseStatus(status);
  return std::unexpected(std::move(text));
}

// A macro because it must return from the function around it, which therefore has to return a
// std::expected with a string error. Inside a lambda it leaves only the lambda. Raw handles
// obtained earlier are not released by this return, so they need an owner or a lambda around the
// calls.
#define ORT_TRY(api, call)                                                                  \
  do {                                                                                      \
    if (auto r_ = check((api), (call)); !r_) return std::unexpected(std::move(r_).error()); \
  } while (0)

// Carries the table because ReleaseValue can only be reached through it.
struct ValueDeleter {
  const Api* api;
  void operator()(void* v) const {
    if (v) api->ReleaseValue(v);
  }
};

std::expected<std::vector<std::string>, std::string> names(const Api* api, void* session,
                                                           bool outputs) {
  void* alloc = nullptr;
  ORT_TRY(api, api->GetAllocatorWithDefaultOptions(&alloc));
  size_t count = 0;
  ORT_TRY(api, outputs ? api->SessionGetOutputCount(session, &count)
                       : api->SessionGetInputCount(session, &count));
  std::vector<std::string> result;
  // The runtime allocates each name, so it is copied and then freed with the same allocator. A
  // failed free is ignored, as the copy is already made. A null name becomes an empty string to
  // keep positions equal to the runtime's indices.
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    ORT_TRY(api, outputs ? api->SessionGetOutputName(session, i, alloc, &name)
                         : api->SessionGetInputName(session, i, alloc, &name));
    result.emplace_back(name ? name : "");
    if (name) (void)check(api, api->AllocatorFree(alloc, name));
  }
  return result;
}

}  // namespace

// Looks beside the executable: /opt/app/bin/tool gives /opt/app/bin/libonnxruntime.so.1. If the
// link cannot be read, the bare file name leaves the search to dlopen.
std::string default_library_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libonnxruntime.so.1";
  return (exe.parent_path() / "libonnxruntime.so.1").string();
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::open(
    const std::string& library_path) {
  std::unique_ptr<Runtime> rt(new Runtime());
  // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
  // library's symbols out of later lookups by other libraries.
  rt->handle_ = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!rt->handle_) {
    const char* err = dlerror();
    return std::unexpected("ONNX Runtime yüklenemedi: " + std::string(err ? err : library_path));
  }
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(rt->handle_, "OrtGetApiBase"));
  if (!get_base)
    return std::unexpected("ONNX Runtime yüklenemedi: OrtGetApiBase yok: " + library_path);
  const ApiBase* base = get_base();
  // GetApi returns null when the library is too old for the requested version.
  rt->api_ = base ? base->GetApi(kApiVersion) : nullptr;
  if (!rt->api_)
    return std::unexpected("ONNX Runtime yüklenemedi: API sürümü 13 desteklenmiyor: " +
                           library_path);
  ORT_TRY(rt->api_, rt->api_->CreateEnv(kLogError, "corvak-embedder", &rt->env_));
  return rt;
}

// The first call opens the library and later calls share the result, even from several threads. A
// returned error is kept as well, so every later call reports it without another try. The static
// keeps ownership; callers must not delete the pointer.
std::expected<Runtime*, std::string> Runtime::get() {
  static std::once_flag once;
  static std::expected<std::unique_ptr<Runtime>, std::string> loaded =
      std::unexpected(std::string());
  std::call_once(once, [] { loaded = open(default_library_path()); });
  if (!loaded) return std::unexpected(loaded.error());
  return loaded->get();
}

Runtime::~Runtime() {
  if (api_ && env_) api_->ReleaseEnv(env_);
  // The library stays mapped: its threads and atexit handlers may still refer to it.
}

std::expected<std::unique_ptr<Session>, std::string> Runtime::load(const std::string& model_path,
                                                                   int intra_threads) {
  const Api* api = api_;
  void* options = nullptr;
  ORT_TRY(api, api->CreateSessionOptions(&options));
  auto release_options = [&] { api->ReleaseSessionOptions(options); };
  // Wrapping the setters in a lambda lets ORT_TRY stop at the first failure while the options are
  // still released below. Only the intra-op thread count comes from the caller.
  auto configure = [&]() -> std::expected<void, std::string> {
    ORT_TRY(api, api->SetIntraOpNumThreads(options, intra_threads));
    ORT_TRY(api, api->SetInterOpNumThreads(options, 1));
    ORT_TRY(api, api->SetSessionExecutionMode(options, 0));
    ORT_TRY(api, api->SetSessionGraphOptimizationLevel(options, 99));
    return {};
  };
  if (auto ok = configure(); !ok) {
    release_options();
    return std::unexpected(ok.error());
  }
  // Made before the native session so that the destructor cleans up on any later failure. api_ is
  // set first because ~Session does nothing without it.
  std::unique_ptr<Session> session(new Session());
  session->api_ = api;
  auto created =
      check(api, api->CreateSession(env_, model_path.c_str(), options, &session->session_));
  // Released on success and failure alike, since the created session no longer needs the options.
  release_options();
  if (!created) return std::unexpected(created.error());
  ORT_TRY(api, api->CreateCpuMemoryInfo(1, 0, &session->memory_info_));
  auto in = names(api, session->session_, false);
  if (!in) return std::unexpected(in.error());
  auto out = names(api, session->session_, true);
  if (!out) return std::unexpected(out.error());
  session->inputs_ = std::move(*in);
  session->outputs_ = std::move(*out);
  return session;
}

Session::~Session() {
  if (!api_) return;
  if (memory_info_) api_->ReleaseMemoryInfo(memory_info_);
  if (session_) api_->ReleaseSession(session_);
}

namespace {

// Copies shape and values into a Tensor, so the result stays valid after the runtime's value is
// released.
std::expected<Tensor, std::string> read_float_tensor(const Api* api, void* value) {
  int is_tensor = 0;
  ORT_TRY(api, api->IsTensor(value, &is_tensor));
  if (!is_tensor) return std::unexpected(std::string("çıktı bir tensör değil"));
  void* info = nullptr;
  ORT_TRY(api, api->GetTensorTypeAndShape(value, &info));
  auto release_info = [&] { api->ReleaseTensorTypeAndShapeInfo(info); };
  Tensor t;
  int elem = 0;
  size_t rank = 0, count = 0;
  // A lambda again, so that `info` is released once whether or not a query fails.
  auto read_info = [&]() -> std::expected<void, std::string> {
    ORT_TRY(api, api->GetTensorElementType(info, &elem));
    ORT_TRY(api, api->GetDimensionsCount(info, &rank));
    // GetDimensions writes rank entries, so the vector needs that size first. A scalar has rank 0
    // and an empty shape.
    t.shape.assign(rank, 0);
    ORT_TRY(api, api->GetDimensions(info, t.shape.data(), rank));
    ORT_TRY(api, api->GetTensorShapeElementCount(info, &count));
    return {};
  };
  auto ok = read_info();
  release_info();
  if (!ok) return std::unexpected(ok.error());
  // Must come before the data is read as floats; an int64 output fails here with type 7.
  if (elem != kElemFloat)
    return std::unexpected("çıktı 32 bit kayan nokta değil (öğe türü " + std::to_string(elem) +
                           ")");
  void* data = nullptr;
  ORT_TRY(api, api->GetTensorMutableData(value, &data));
  // A null pointer is accepted only for an empty tensor, where nothing is copied.
  if (count > 0 && data == nullptr) return std::unexpected(std::string("çıktının verisi yok"));
  const float* f = static_cast<const float*>(data);
  t.floats.assign(f, f + count);
  return t;
}

}  // namespace

std::expected<std::vector<NamedOutput>, std::string> Session::run(
    std::span<const InputView> inputs) {
  const Api* api = api_;
  // Owns the input values until this function returns, on error paths too; in_ptrs only borrows
  // them for the Run call.
  std::vector<std::unique_ptr<void, ValueDeleter>> in_values;
  std::vector<const char*> in_names;
  std::vector<const void*> in_ptrs;
  for (const InputView& in : inputs) {
    void* value = nullptr;
    // The element type follows from which pointer is set: null floats mean int64. So 77 ids take
    // 616 bytes, and 150528 floats take 602112.
    const bool f = in.floats != nullptr;
    void* data =
        f ? const_cast<float*>(in.floats) : static_cast<void*>(const_cast<int64_t*>(in.int64s));
    size_t bytes = in.count * (f ? sizeof(float) : sizeof(int64_t));
    // The runtime refuses a null buffer even for an empty tensor.
    static int64_t empty_dummy = 0;
    if (data == nullptr) data = &empty_dummy;
    // The runtime uses this buffer in place without copying it, so the caller's data must stay
    // alive and unchanged until run returns.
    ORT_TRY(api, api->CreateTensorWithDataAsOrtValue(memory_info_, data, bytes, in.shape.data(),
                                                     in.shape.size(), f ? kElemFloat : kElemInt64,
                                                     &value));
    in_values.emplace_back(value, ValueDeleter{api});
    in_names.push_back(in.name.c_str());
    in_ptrs.push_back(value);
  }
  std::vector<const char*> out_names;
  for (const auto& n : outputs_) out_names.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs, which this function must then release.
  std::vector<void*> out_values(outputs_.size(), nullptr);
  ORT_TRY(api, api->Run(session_, nullptr, in_names.data(), in_ptrs.data(), in_ptrs.size(),
                        out_names.data(), out_names.size(), out_values.data()));
  std::vector<NamedOutput> result;
  for (size_t i = 0; i < out_values.size(); ++i) {
    // Takes over one output and frees it when the iteration ends, after read_float_tensor has
    // copied it. A missing or non-float output does not fail the run; its error is stored under
    // its name for whoever picks that output.
    std::unique_ptr<void, ValueDeleter> owned(out_values[i], ValueDeleter{api});
    if (!owned) {
      result.push_back({outputs_[i], std::unexpected(std::string("çıktı üretilmedi"))});
      continue;
    }
    result.push_back({outputs_[i], read_float_tensor(api, owned.get())});
  }
  return result;
}

}  // namespace corvak::embedder::ort
