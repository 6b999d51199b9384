/*
 * Finds the model files on disk, judges whether they are complete, and clears away what is damaged
 * or left over. Source lists pair each address with its target path, and the address is the key to
 * the expected size and digest, so readiness tests, verification and clean-up all go through the
 * same table. Interrupted downloads are described by JSON records beside their partial files;
 * these are parsed strictly before anything acts on them. Running downloads sit in a process-wide
 * set, which the start-up clean-up consults before it touches models or partial downloads.
 */
#include "makine/models.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <mutex>
#include <set>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "makine/engines.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace fs = std::filesystem;
namespace {

// Revisions of the public model repositories; each address below is a key of
// the known-source table.
constexpr std::string_view kTextBase =
    "https://huggingface.co/intfloat/multilingual-e5-small/resolve/"
    "614241f622f53c4eeff9890bdc4f31cfecc418b3/onnx";
constexpr std::string_view kSpeechBase =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
constexpr std::string_view kVisualBase =
    "https://huggingface.co/onnx-community/siglip2-base-patch16-384/resolve/main";
constexpr std::string_view kVadUrl =
    "https://raw.githubusercontent.com/snakers4/silero-vad/v5.1.2/src/silero_vad/data/"
    "silero_vad.onnx";

std::mutex g_visual_lock;
std::mutex g_speech_lock;

std::mutex g_table_mutex;
// While this is empty the built-in table answers, so installing an empty table restores the
// built-in one rather than making every address unknown.
std::vector<std::pair<std::string, SourceFacts>> g_test_table;

// The result must equal a table key byte for byte, since addresses are looked up by plain string
// equality. A base with a trailing slash would give a double slash and find nothing.
std::string join(std::string_view base, std::string_view rest) {
  return std::string(base) + "/" + std::string(rest);
}

const std::vector<std::pair<std::string, SourceFacts>>& builtin_table() {
  // A row without a digest checks the size only. The visual model's three
  // files are fetched from its repository's moving head ("main"): no fixed
  // revision of it can be had here, so no digest of theirs could be proven.
  static const std::vector<std::pair<std::string, SourceFacts>> table = {
      {join(kTextBase, "model.onnx"),
       {470268510, "ca456c06b3a9505ddfd9131408916dd79290368331e7d76bb621f1cba6bc8665"}},
      {join(kTextBase, "tokenizer.json"),
       {17082730, "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39"}},
      {join(kSpeechBase, kSpeechModelFile),
       {574041195, "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"}},
      {join(kSpeechBase, "ggml-large-v3-turbo-encoder.mlmodelc.zip"),
       {1173393014, "84bedfe895bd7b5de6e8e89a0803dfc5addf8c0c5bc4c937451716bf7cf7988a"}},
      {join(kVisualBase, "onnx/vision_model.onnx"), {372975112, std::nullopt}},
      {join(kVisualBase, "onnx/text_model_fp16.onnx"), {564862230, std::nullopt}},
      {join(kVisualBase, "tokenizer.json"), {34363039, std::nullopt}},
      {std::string(kVadUrl),
       {2327524, "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f"}},
  };
  return table;
}

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined. A
// folder counts as present.
bool exists_entry(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool regular_file_of_size(const fs::path& p, std::uint64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

// An unreadable time gives no value instead of a default one, so the sweep never takes a file of
// unknown age for an old one.
std::optional<fs::file_time_type> modified(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

fs::path models_dir(const fs::path& data) { return data / "models"; }
fs::path models_dir() { return models_dir(app_support_dir()); }

// Nothing is held on return: the lock is taken and released at once, so the caller only waits out
// a current holder. The mutex is not recursive, so code that holds it must not call the path
// getters that pass through here, or it would deadlock.
void wait_visual_model_lock() { std::lock_guard l(g_visual_lock); }
void wait_speech_model_lock() { std::lock_guard l(g_speech_lock); }

fs::path visual_model_dir() {
  wait_visual_model_lock();
  return models_dir() / kVisualModelDir;
}
fs::path speech_model_path() {
  wait_speech_model_lock();
  return models_dir() / kSpeechModelFile;
}
fs::path vad_model_path() { return models_dir() / kVadModelFile; }
fs::path text_model_dir() { return models_dir() / kTextModelDir; }

bool speech_model_ready() { return exists_entry(speech_model_path()); }

bool visual_model_ready() {
  const fs::path dir = visual_model_dir();
  // Existence alone is tested here; wrong sizes are caught by `verify_visual_model`, which deletes
  // the file and thereby makes this test fail. The manifest is needed too, although it is not
  // among the fetched sources.
  for (auto name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"}) {
    if (!exists_entry(dir / name)) return false;
  }
  return true;
}

// Compares sizes but not digests, which keeps the test cheap enough to repeat. A source whose
// address has no table row makes the model count as not ready.
bool text_model_files_present() {
  for (const auto& source : text_model_sources(text_model_dir())) {
    const auto facts = model_source_digest(source.url);
    if (!facts || !regular_file_of_size(source.hedef, facts->size)) return false;
  }
  return true;
}

bool analysis_models_ready() {
  return speech_model_ready() && exists_entry(vad_model_path()) && visual_model_ready() &&
         text_model_files_present();
}

// The first item is the local file name, which can differ from the remote one:
// `onnx/vision_model.onnx` is stored as `vision.onnx`.
std::vector<std::pair<std::string, std::string>> visual_model_urls() {
  wait_visual_model_lock();
  return {{"vision.onnx", join(kVisualBase, "onnx/vision_model.onnx")},
          {"text.onnx", join(kVisualBase, "onnx/text_model_fp16.onnx")},
          {"tokenizer.json", join(kVisualBase, "tokenizer.json")}};
}

std::vector<ModelSource> visual_model_sources() {
  const fs::path dir = visual_model_dir();
  std::vector<ModelSource> out;
  for (auto& [name, url] : visual_model_urls()) out.push_back({url, dir / name});
  return out;
}

std::vector<ModelSource> speech_model_sources() {
  return {{join(kSpeechBase, kSpeechModelFile), speech_model_path()},
          {std::string(kVadUrl), vad_model_path()}};
}

std::vector<ModelSource> text_model_sources(const fs::path& folder) {
  return {{join(kTextBase, "model.onnx"), folder / "model.onnx"},
          {join(kTextBase, "tokenizer.json"), folder / "tokenizer.json"}};
}

// Returns a copy, so the facts stay valid if the table is replaced afterwards. No value means an
// unknown address, and callers differ on it: the text readiness test fails, while the verification
// passes skip the file.
std::optional<SourceFacts> model_source_digest(std::string_view url) {
  std::lock_guard l(g_table_mutex);
  const auto& table = g_test_table.empty() ? builtin_table() : g_test_table;
  for (const auto& [address, facts] : table) {
    if (address == url) return facts;
  }
  return std::nullopt;
}

void set_model_source_table_for_tests(std::vector<std::pair<std::string, SourceFacts>> table) {
  std::lock_guard l(g_table_mutex);
  g_test_table = std::move(table);
}

std::vector<std::pair<std::string, SourceFacts>> model_source_table_without_visual() {
  std::vector<std::pair<std::string, SourceFacts>> table;
  const std::string visual_prefix(kVisualBase);
  // Filters the built-in table even when a test table is installed, and takes no lock because that
  // table never changes.
  for (const auto& entry : builtin_table())
    if (!entry.first.starts_with(visual_prefix)) table.push_back(entry);
  return table;
}

std::expected<std::string, std::string> sha256_file_hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("SHA-256 kurulamadı");
  // Hashing in 1 MiB pieces keeps memory use flat however large the model is.
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    // The last read usually comes up short and sets the fail state, yet its bytes are in the
    // buffer. They are hashed here, before the loop condition ends the loop.
    if (got > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  // Reaching the end of the file also sets the fail bit, so only the bad bit tells a real read
  // error apart.
  if (in.bad()) return std::unexpected(os_error_text(errno));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 gives `a` (10) and then `7`. The digits are lower case to
    // match the table's digests, which are compared as text.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Missing files and files with unknown facts are passed over. The size test comes first because it
// is cheap; hashing happens only in a deep check, only when the size fits and only when the row
// has a digest. A file that cannot be hashed counts as damaged.
void verify_visual_model(ModelCheck check) {
  int deleted = 0;
  for (const auto& source : visual_model_sources()) {
    if (!exists_entry(source.hedef)) continue;
    const auto facts = model_source_digest(source.url);
    if (!facts) continue;
    bool ok = regular_file_of_size(source.hedef, facts->size);
    if (ok && check == ModelCheck::Deep && facts->sha256) {
      const auto digest = sha256_file_hex(source.hedef);
      ok = digest && *digest == *facts->sha256;
    }
    if (ok) continue;
    write_log_line(kLogWarning,
                   fill_in("görüntü modeli bozuk, siliniyor: {}", source.hedef.string()));
    std::error_code ec;
    // Only a removal that really happened is counted, so when no file could be deleted the
    // manifest stays too.
    if (fs::remove(source.hedef, ec)) ++deleted;
  }
  if (deleted > 0) {
    std::error_code ec;
    fs::remove(visual_model_dir() / "manifest.json", ec);
  }
}

// True for a name that looks like a speech model or encoder but is not a current file. A partial
// download such as `ggml-x.bin.indiriliyor` ends in none of the accepted suffixes, so it is never
// stale here and is left to the download sweep.
bool is_stale_speech_model_name(std::string_view name) {
  if (name.size() <= 4 || !name.starts_with("ggml-")) return false;
  const bool shape = name.ends_with(".bin") ||
                     (name.size() > 16 && name.ends_with("-encoder.mlmodelc")) ||
                     (name.size() > 20 && name.ends_with("-encoder.mlmodelc.zip"));
  if (!shape) return false;
  wait_speech_model_lock();
  // No encoder is current on Linux, so only the model file itself is kept.
  return name != kSpeechModelFile && name != kVadModelFile;
}

// Folders and files are treated in opposite ways: a folder is listed unless it is recognised, a
// loose file only if its name is a stale speech model name. An unfamiliar file therefore stays out
// of the list. A missing models folder gives an empty list.
std::vector<UnusedModelFile> unused_model_files() {
  std::vector<UnusedModelFile> out;
  std::error_code ec;
  fs::directory_iterator it(models_dir(), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code type_ec;
    if (fs::is_directory(path, type_ec)) {
      if (name == kVisualModelDir || name == kTextModelDir) continue;
      // A compiled model folder without the speech encoder's name shape is kept out of the list.
      if (name.ends_with(".mlmodelc") && !is_stale_speech_model_name(name)) continue;
      out.push_back({path, directory_size(path).bytes});
      continue;
    }
    if (!is_stale_speech_model_name(name)) continue;
    struct stat st {};
    // Counts the space taken on disk, not the file length: `st_blocks` is in units of 512 bytes,
    // so 8 blocks are 4096 bytes. `lstat` measures a link itself, not what it points to.
    const std::uint64_t size =
        ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    out.push_back({path, size});
  }
  return out;
}

// ---- state records ------------------------------------------------------

std::expected<Durum, std::string> read_download_state(std::string_view bytes) {
  std::set<std::string> seen;
  bool duplicate = false;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(
        bytes, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
          // Depth 1 holds the keys of the outermost object. The parser would otherwise let a
          // repeated key replace the earlier value silently, so repeats are noted here and the
          // record is refused after parsing. Returning true keeps every value.
          if (depth == 1 && event == nlohmann::json::parse_event_t::key &&
              !seen.insert(value.get<std::string>()).second) {
            duplicate = true;
          }
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) return std::unexpected("yinelenen anahtar");
  if (!j.is_object()) return std::unexpected("nesne değil");
  Durum d;
  for (auto [key, field] : {std::pair{"id", &d.id}, {"ad", &d.ad}, {"url", &d.url}}) {
    if (!j.contains(key) || !j[key].is_string())
      return std::unexpected(fill_in("eksik ya da yanlış: {}", key));
    *field = j[key].get<std::string>();
  }
  // A parsed non-negative whole number passes at once. A missing value, -1, 1.0 or a number too
  // large for 64 bits is refused, so the conversion below cannot wrap or lose a fraction.
  if (!j.contains("toplam") || !j["toplam"].is_number_unsigned()) {
    if (!(j.contains("toplam") && j["toplam"].is_number_integer() &&
          j["toplam"].get<std::int64_t>() >= 0)) {
      return std::unexpected("eksik ya da yanlış: toplam");
    }
  }
  d.toplam = j["toplam"].get<std::uint64_t>();
  for (auto [key, field] : {std::pair{"etag", &d.etag}, {"hedef", &d.hedef}}) {
    // Absent and null mean the same, which matches the writer: it stores null for an unset field.
    if (!j.contains(key) || j[key].is_null()) continue;
    if (!j[key].is_string()) return std::unexpected(fill_in("yanlış tür: {}", key));
    *field = j[key].get<std::string>();
  }
  return d;
}

// The ordered type keeps the keys in the order they are assigned. Strings must be valid UTF-8,
// otherwise `dump` throws.
std::string write_download_state(const Durum& d) {
  nlohmann::ordered_json j;
  j["id"] = d.id;
  j["ad"] = d.ad;
  j["url"] = d.url;
  j["toplam"] = d.toplam;
  j["etag"] = d.etag ? nlohmann::ordered_json(*d.etag) : nlohmann::ordered_json(nullptr);
  j["hedef"] = d.hedef ? nlohmann::ordered_json(*d.hedef) : nlohmann::ordered_json(nullptr);
  return j.dump(2);
}

// Appends instead of replacing the extension: `model.onnx` with `durum` becomes
// `model.onnx.durum`, from which the model's name can be recovered.
fs::path name_with_suffix(const fs::path& target, std::string_view suffix) {
  fs::path out = target;
  out += ".";
  out += std::string(suffix);
  return out;
}

std::optional<fs::path> download_state_target(const fs::path& state_file, const Durum& state) {
  const fs::path folder = state_file.parent_path();
  if (state.hedef) {
    // A file name only: a record that names a folder or climbs out of the
    // models folder is refused rather than followed.
    const fs::path name(*state.hedef);
    // An embedded NUL is refused because system calls would stop at it and open a different name
    // from the one checked.
    if (folder.empty() || state.hedef->empty() || name.has_parent_path() || name.is_absolute() ||
        *state.hedef == "." || *state.hedef == ".." ||
        state.hedef->find('\0') != std::string::npos) {
      return std::nullopt;
    }
    return folder / name;
  }
  const std::string file = state_file.filename().string();
  if (!file.ends_with(".durum")) return std::nullopt;
  // Without a recorded name the target comes from the record's own: `model.onnx.durum` loses its
  // 6-character ending and gives `model.onnx`. A remainder with no dot, as from `abc.durum`, is
  // not accepted as a model file name.
  const std::string rest = file.substr(0, file.size() - 6);
  if (rest.find('.') == std::string::npos) return std::nullopt;
  return folder / rest;
}

namespace {
std::mutex g_downloads_mutex;
std::set<std::string, std::less<>> g_downloads;
}  // namespace

DownloadRegistration::~DownloadRegistration() {
  // An empty registration, as handed out for an id already running, must not erase the entry that
  // belongs to the first holder.
  if (!id_) return;
  std::lock_guard l(g_downloads_mutex);
  if (auto it = g_downloads.find(*id_); it != g_downloads.end()) g_downloads.erase(it);
}

// The id stays registered for as long as the returned object holds it. Test and insertion happen
// under one lock, so of two threads starting the same id just one gets a filled registration.
DownloadRegistration register_download(std::string_view id) {
  std::lock_guard l(g_downloads_mutex);
  if (!g_downloads.emplace(id).second) return {};
  return DownloadRegistration(std::string(id));
}

bool download_running(std::string_view id) {
  std::lock_guard l(g_downloads_mutex);
  return g_downloads.contains(id);
}

bool downloads_running() {
  std::lock_guard l(g_downloads_mutex);
  return !g_downloads.empty();
}

std::vector<std::string> running_download_ids() {
  std::lock_guard l(g_downloads_mutex);
  return {g_downloads.begin(), g_downloads.end()};
}

// ---- start-up housekeeping ----------------------------------------------

namespace {

bool is_text_model_leftover(std::string_view name) {
  return name.find("e5") != std::string_view::npos;
}

// Works through the records first and then through side files that have no record. A folder that
// is missing or cannot be listed to its end is left untouched.
void sweep_stale_downloads(const fs::path& folder, const std::vector<std::string>& known_urls) {
  std::error_code ec;
  // The paths are gathered before anything is deleted, because removing entries during a directory
  // walk leaves it unspecified whether the walk still sees them.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& s : entries) {
    if (s.extension() != ".durum") continue;
    std::string reason;
    auto bytes = read_whole_file(s);
    auto state = bytes ? read_download_state(*bytes) : std::unexpected(std::string("okunamadı"));
    if (!state) {
      // The first matching reason wins, and the later tests rely on the earlier ones: address and
      // target can be read only from a record that parsed.
      reason = "okunamayan kayıt";
    } else if (std::ranges::find(known_urls, state->url) == known_urls.end()) {
      reason = "kullanılmayan adres";
    } else if (auto target = download_state_target(s, *state); target && exists_entry(*target)) {
      reason = "asıl dosya zaten var";
    } else {
      fs::path partial = s;
      partial.replace_extension(".indiriliyor");
      // The partial file's time is preferred because it moves as data arrives, while the record
      // may date from the start of the download.
      const auto stamp = exists_entry(partial) ? modified(partial) : modified(s);
      // The limit is 30 days of 86,400 seconds. A time in the future or an unknown one never
      // counts as old.
      if (stamp && *stamp < now && now - *stamp > std::chrono::seconds(2'592'000))
        reason = "çok eski";
    }
    if (reason.empty()) continue;
    for (auto ext : {".indiriliyor", ".durum", ".baslik"}) {
      fs::path side = s;
      // Only the last extension changes, so `model.onnx.durum` leads to `model.onnx.indiriliyor`
      // and `model.onnx.baslik`.
      side.replace_extension(ext);
      std::error_code rm;
      fs::remove(side, rm);
    }
    write_log_line(kLogInfo, fill_in("bayat yarım indirme silindi ({}): {}", reason, s.string()));
  }
  for (const auto& p : entries) {
    if (p.extension() != ".baslik" && p.extension() != ".indiriliyor") continue;
    fs::path state = p;
    state.replace_extension(".durum");
    std::error_code type_ec;
    // The list predates the deletions above, so existence is asked afresh. The link itself is
    // examined, which leaves links and folders alone and skips files already gone.
    if (!exists_entry(state) && fs::is_regular_file(fs::symlink_status(p, type_ec))) {
      std::error_code rm;
      fs::remove(p, rm);
    }
  }
}

}  // namespace

// The order matters: partial downloads go first, then damaged models, and only then is readiness
// measured for removing old ones. A model just deleted as damaged can thus not pass for a finished
// replacement.
void check_models_at_startup(const fs::path& data) {
  const fs::path models = models_dir(data);
  const fs::path visual = models / kVisualModelDir;
  const fs::path text = models / kTextModelDir;
  if (!downloads_running()) {
    std::vector<ModelSource> sources = speech_model_sources();
    for (auto& s : visual_model_sources()) sources.push_back(s);
    for (auto& s : text_model_sources(text)) sources.push_back(s);
    std::vector<std::string> urls;
    for (const auto& s : sources) urls.push_back(s.url);
    // Asked again right before the sweep, because a download may have registered while the lists
    // were being built.
    if (!downloads_running()) {
      for (const auto& folder : {models, visual, text}) sweep_stale_downloads(folder, urls);
    }
    for (const auto& source : speech_model_sources()) {
      std::error_code ec;
      // Missing files and links are skipped, so only a real file of the wrong size is deleted
      // below.
      if (!fs::is_regular_file(fs::symlink_status(source.hedef, ec))) continue;
      const auto facts = model_source_digest(source.url);
      if (!facts || regular_file_of_size(source.hedef, facts->size)) continue;
      write_log_line(kLogWarning,
                     fill_in("konuşma modeli bozuk, siliniyor: {}", source.hedef.string()));
      fs::remove(source.hedef, ec);
    }
    // The shallow check compares sizes only, which spares start-up from reading whole models.
    verify_visual_model(ModelCheck::Shallow);
  }
  if (!downloads_running()) {
    std::error_code ec;
    // Readiness is measured once, before the loop, so the removals in it cannot change the
    // decision for later entries.
    const bool speech_ready = speech_model_ready() && fs::is_regular_file(vad_model_path(), ec);
    const bool visual_ready = visual_model_ready();
    const bool text_ready = text_model_files_present();
    std::uint64_t items = 0, bytes = 0;
    for (const auto& entry : unused_model_files()) {
      const std::string name = entry.path.filename().string();
      bool remove = false;
      // The order of these tests decides which model an entry belongs to. An `.aciliyor` folder
      // goes whatever is ready, stale speech names are tested before the `e5` match, and any other
      // unrecognised folder waits for the visual model.
      if (name.ends_with(".aciliyor"))
        remove = true;
      else if (is_stale_speech_model_name(name))
        remove = speech_ready;
      // An old model goes only once its own replacement is complete.
      else if (is_text_model_leftover(name))
        remove = text_ready;
      else
        remove = visual_ready;
      if (!remove) continue;
      std::error_code rm;
      fs::remove_all(entry.path, rm);
      // A failed removal is logged and left out of the totals, and the loop goes on with the next
      // entry.
      if (rm) {
        write_log_line(kLogWarning,
                       fill_in("eski model silinemedi ({}): {}",
                               short_display_path(entry.path.string()), os_error_text(rm.value())));
        continue;
      }
      ++items;
      bytes += entry.size;
    }
    if (items > 0) {
      // The division drops the remainder: 5,000,000 bytes are reported as 4 MB, and less than
      // 1,048,576 as 0.
      write_log_line(kLogInfo, fill_in("eski model artıkları silindi: {} öğe, {} MB", items,
                                       bytes / 1'048'576));
    }
  }
  std::error_code ec;
  // The cache is left alone while the image engine's handle carries a process id. This step does
  // not depend on running downloads.
  if (fs::is_directory(visual / ".coreml", ec) && image_engine_handle().pid.load() == 0) {
    // Measured before the removal, since afterwards there is nothing left to measure.
    const auto size = directory_size(visual / ".coreml").bytes;
    fs::remove_all(visual / ".coreml", ec);
    if (!ec)
      write_log_line(kLogInfo, fill_in("eski CoreML önbelleği silindi: {} MB", size / 1'000'000));
  }
}

}  // namespace corvak::makine
