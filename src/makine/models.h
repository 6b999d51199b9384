#pragma once
// The model files of the analysis workers: where each lives under the data
// folder's "models", the known download sources with the size (and, where
// known, the SHA-256) each file must have, the readiness tests, the check
// that deletes a damaged visual model, the list of files no current model
// uses, the download state records beside partial downloads, and the
// housekeeping that runs once at every start.
//
// The speech model's Core ML encoder has no use on Linux: it is in no list
// and no check; leftover encoder files count as unused.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak::makine {

inline constexpr std::string_view kSpeechModelFile = "ggml-large-v3-turbo-q5_0.bin";
inline constexpr std::string_view kVadModelFile = "silero-vad-v5.1.2.onnx";
inline constexpr std::string_view kVisualModelDir = "siglip2-base-p16-384";
inline constexpr std::string_view kTextModelDir = "multilingual-e5-small";

struct ModelSource {
  std::string url;
  std::filesystem::path hedef;
};
struct SourceFacts {
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // lower-case hex; none where not pinned yet
};

// The models folder inside the given data folder (app_support_dir by default).
std::filesystem::path models_dir(const std::filesystem::path& data);
std::filesystem::path models_dir();

void wait_visual_model_lock();
void wait_speech_model_lock();
std::filesystem::path visual_model_dir();
std::filesystem::path speech_model_path();
std::filesystem::path vad_model_path();
std::filesystem::path text_model_dir();

bool speech_model_ready();
bool visual_model_ready();
bool text_model_files_present();
bool analysis_models_ready();

// (local name, address) of "vision.onnx", "text.onnx", "tokenizer.json".
std::vector<std::pair<std::string, std::string>> visual_model_urls();
std::vector<ModelSource> visual_model_sources();
std::vector<ModelSource> speech_model_sources();
std::vector<ModelSource> text_model_sources(const std::filesystem::path& folder);

// The known-source table: exactly the addresses the lists above build.
std::optional<SourceFacts> model_source_digest(std::string_view url);
// Tests replace the table (for a loopback server); empty restores it.
void set_model_source_table_for_tests(std::vector<std::pair<std::string, SourceFacts>> table);
// The built-in table without the visual model's files, so that a tiny test
// model passes the start-up size check.
std::vector<std::pair<std::string, SourceFacts>> model_source_table_without_visual();

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file);

enum class ModelCheck { Shallow, Deep };
// Deletes visual model files of the wrong size (and, deep, the wrong digest),
// then "manifest.json" when any went.
void verify_visual_model(ModelCheck check);

bool is_stale_speech_model_name(std::string_view name);
struct UnusedModelFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
std::vector<UnusedModelFile> unused_model_files();

// ---- download side files and state records ----------------------------

struct Durum {
  std::string id, ad, url;
  std::uint64_t toplam = 0;
  std::optional<std::string> etag, hedef;
  bool operator==(const Durum&) const = default;
};
std::expected<Durum, std::string> read_download_state(std::string_view bytes);
std::string write_download_state(const Durum& state);
std::filesystem::path name_with_suffix(const std::filesystem::path& target,
                                       std::string_view suffix);
// The target of a state file; none when it cannot be derived or `hedef`
// would leave the state file's folder.
std::optional<std::filesystem::path> download_state_target(const std::filesystem::path& state_file,
                                                           const Durum& state);

// The running-download registry.
class DownloadRegistration {
 public:
  DownloadRegistration() = default;
  explicit DownloadRegistration(std::string id) : id_(std::move(id)) {}
  DownloadRegistration(DownloadRegistration&& o) noexcept : id_(std::exchange(o.id_, {})) {}
  DownloadRegistration& operator=(DownloadRegistration&&) = delete;
  ~DownloadRegistration();
  explicit operator bool() const { return id_.has_value(); }

 private:
  std::optional<std::string> id_;
};
// Empty when the identifier already runs.
DownloadRegistration register_download(std::string_view id);
bool download_running(std::string_view id);
bool downloads_running();
// The identifiers of the registered downloads.
std::vector<std::string> running_download_ids();

// The once-per-start housekeeping of the model folder (thread "depo-bakimi").
void check_models_at_startup(const std::filesystem::path& data);

}  // namespace corvak::makine
