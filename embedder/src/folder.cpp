/*
 * Serves image and text embedding requests for one model folder. run_folder_mode checks
 * manifest.json and the model files, announces that it is ready, and then lends one FolderState to
 * the request handlers. Sessions and the tokenizer load on the first request that needs them and
 * stay in that state for later ones. A handler passes its input through Session::run, lets
 * output_named pick one output, and ends in vector_answer. Failures before the ready line end the
 * mode with an error, while failures found inside a handler become error answers.
 */
#include "folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "image.h"
#include "protocol.h"

namespace corvak::embedder {

namespace {

using Fail = std::unexpected<std::string>;

std::expected<std::string, std::string> string_field(const Json& j, const char* key) {
  if (!j.is_string()) return Fail("invalid type for `" + std::string(key) + "`: expected a string");
  return j.get<std::string>();
}

// Accepts only integers from 0 to UINT32_MAX: -1, 3.0 and 4294967296 all fail with the same
// message. The test compares 64 bits, so a large value cannot wrap round before it is checked.
std::expected<uint32_t, std::string> unsigned_field(const Json& j, const char* key) {
  if (!j.is_number_unsigned() || j.get<uint64_t>() > UINT32_MAX)
    return Fail("invalid value for `" + std::string(key) + "`: expected an unsigned integer");
  return static_cast<uint32_t>(j.get<uint64_t>());
}

// Integers count as numbers here, so [0, 0, 0] passes, while [0.5, 0.5] or a string among the
// three fails.
std::expected<std::array<float, 3>, std::string> triple_field(const Json& j, const char* key) {
  if (!j.is_array() || j.size() != 3)
    return Fail("invalid value for `" + std::string(key) + "`: expected 3 numbers");
  std::array<float, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    if (!j[i].is_number())
      return Fail("invalid value for `" + std::string(key) + "`: expected 3 numbers");
    out[i] = static_cast<float>(j[i].get<double>());
  }
  return out;
}

std::expected<bool, std::string> bool_field(const Json& j, const char* key) {
  if (!j.is_boolean())
    return Fail("invalid type for `" + std::string(key) + "`: expected a boolean");
  return j.get<bool>();
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  std::set<std::string> seen;
  std::string duplicate;
  Json j;
  try {
    // Duplicate members are an error, so look at each key of the top-level object.
    j = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Keys of the outermost object arrive at depth 1, so a name repeated inside a nested object
      // is not counted. Without this check the parser would accept the repeat silently. The first
      // repeated name is the one reported.
      if (depth == 1 && event == Json::parse_event_t::key) {
        std::string key = parsed.get<std::string>();
        if (!seen.insert(key).second && duplicate.empty()) duplicate = key;
      }
      return true;
    });
  } catch (const std::exception& e) {
    return Fail(json_fault_text(text, e));
  }
  if (!j.is_object()) return Fail(std::string("invalid type: expected struct `Manifest`"));
  if (!duplicate.empty()) return Fail("duplicate field `" + duplicate + "`");
  Manifest m;
  for (const char* required :
       {"vision_file", "text_file", "tokenizer_file", "vision_input", "text_input_ids"})
    if (!j.contains(required)) return Fail("missing field `" + std::string(required) + "`");
  // Each optional member: read into its field when present, first fault wins.
  std::string fault;
  // An absent key leaves dest at its default from Manifest, such as 224 for image_size, but a key
  // holding null still reaches the reader and fails on its type. The order of the calls below
  // decides which fault is reported.
  auto read = [&](const char* key, auto& dest, auto reader) {
    if (!fault.empty() || !j.contains(key)) return;
    auto v = reader(j.at(key), key);
    if (v)
      dest = *v;
    else
      fault = v.error();
  };
  read("vision_file", m.vision_file, string_field);
  read("text_file", m.text_file, string_field);
  read("tokenizer_file", m.tokenizer_file, string_field);
  read("vision_input", m.vision_input, string_field);
  read("vision_output", m.vision_output, string_field);
  read("text_input_ids", m.text_input_ids, string_field);
  read("text_attention_mask", m.text_attention_mask, string_field);
  read("text_output", m.text_output, string_field);
  read("image_size", m.image_size, unsigned_field);
  read("text_pad_to", m.text_pad_to, unsigned_field);
  read("mean", m.mean, triple_field);
  read("std", m.std, triple_field);
  read("text_mean_pool", m.text_mean_pool, bool_field);
  if (!fault.empty()) return Fail(fault);
  return m;
}

std::expected<std::string, std::string> pick_output_name(
    const std::vector<ort::NamedOutput>& outputs, const std::string& configured) {
  // A configured name is returned without a lookup; output_named finds out whether the run
  // produced it.
  if (!configured.empty()) return configured;
  if (outputs.empty()) return Fail(std::string("model hiç çıktı vermedi"));
  return outputs.front().name;
}

// Takes the values at index 0 of the first dimension, counting them as the product of the other
// dimensions. Shape {1, 512} gives 512 values and {2, 3} the first 3 of 6. A rank below 2, or a
// zero or negative later dimension, gives a count of 1. The cap at the data's size means empty
// data gives an empty vector.
std::vector<float> first_row_values(std::span<const int64_t> shape, std::span<const float> data) {
  size_t count = 1;
  if (shape.size() >= 2) {
    for (size_t i = 1; i < shape.size(); ++i)
      count *= static_cast<size_t>(std::max<int64_t>(shape[i], 0));
    if (count == 0) count = 1;
  }
  count = std::min(count, data.size());
  return std::vector<float>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
}

namespace {

// The sessions and the tokenizer stay empty until a request needs them. The folder, manifest and
// threads must be set before that, because loading reads them.
struct FolderState {
  std::string folder;
  Manifest manifest;
  int threads = 4;
  std::unique_ptr<ort::Session> vision;
  std::unique_ptr<ort::Session> text;
  std::optional<embedder::tokenizer::Tokenizer> tokenizer;
};

std::string in_folder(const FolderState& st, const std::string& name) {
  return (std::filesystem::path(st.folder) / name).string();
}

std::expected<std::unique_ptr<ort::Session>, std::string> load_session(const FolderState& st,
                                                                       const std::string& name) {
  auto runtime = ort::Runtime::get();
  if (!runtime) return Fail(runtime.error());
  auto s = (*runtime)->load(in_folder(st, name), st.threads);
  if (!s) return Fail(name + " yüklenemedi: " + s.error());
  return s;
}

Json vector_answer(const std::vector<float>& vec, bool truncated) {
  return Json{{"dim", vec.size()}, {"kesildi", truncated}, {"ok", true}, {"vec", float_array(vec)}};
}

// The named output of a run, as floats.
std::expected<const ort::Tensor*, std::string> output_named(
    const std::vector<ort::NamedOutput>& outputs, const std::string& configured) {
  // The returned pointer refers into `outputs`, so the caller must keep that vector alive while it
  // reads the tensor. Only the chosen output's error counts; a fault held by another output is
  // ignored.
  auto name = pick_output_name(outputs, configured);
  if (!name) return Fail(name.error());
  for (const auto& o : outputs) {
    if (o.name != *name) continue;
    if (!o.value) return Fail(o.value.error());
    return &*o.value;
  }
  return Fail("model çıktısı yok: " + *name);
}

Json image_answer(FolderState& st, const Json& request) {
  auto path = request.find("path");
  if (path == request.end() || !path->is_string()) return error_answer("path eksik");
  // A failed load leaves st.vision null, so the next image request tries again.
  if (!st.vision) {
    auto s = load_session(st, st.manifest.vision_file);
    if (!s) return error_answer(s.error());
    st.vision = std::move(*s);
  }
  const uint32_t side = st.manifest.image_size;
  auto tensor = image_to_tensor(path->get<std::string>(), side, st.manifest.mean, st.manifest.std);
  if (!tensor) return error_answer(tensor.error());
  // The view only points at the tensor's memory, so `tensor` has to live until run returns. The
  // non-null float pointer is what makes Session::run send floats.
  const ort::InputView input{
      st.manifest.vision_input, {1, 3, side, side}, tensor->data(), nullptr, tensor->size()};
  auto outputs = st.vision->run(std::span(&input, 1));
  if (!outputs) return error_answer("görüntü çözümlenemedi: " + outputs.error());
  auto out = output_named(*outputs, st.manifest.vision_output);
  if (!out) return error_answer(out.error());
  return vector_answer(first_row_values((*out)->shape, (*out)->floats), false);
}

Json text_answer(FolderState& st, const Json& request) {
  auto text = request.find("text");
  if (text == request.end() || !text->is_string()) return error_answer("text eksik");
  const Manifest& m = st.manifest;
  // Both parts are built in locals and moved into the state only when the session, the tokenizer
  // and its truncation are all ready. A failure on the way leaves the state as it was, and the
  // next text request starts over.
  if (!st.text || !st.tokenizer) {
    auto s = load_session(st, m.text_file);
    if (!s) return error_answer(s.error());
    auto tok = embedder::tokenizer::Tokenizer::from_file(in_folder(st, m.tokenizer_file));
    if (!tok) return error_answer("sözlük yüklenemedi: " + tok.error());
    if (m.text_pad_to > 0)
      if (auto t = tok->set_truncation(embedder::tokenizer::Truncation{m.text_pad_to, 0, false});
          !t)
        return error_answer("sözlük kesme ayarı kurulamadı: " + t.error());
    st.text = std::move(*s);
    st.tokenizer = std::move(*tok);
  }
  auto enc = st.tokenizer->encode(text->get<std::string>(), true);
  if (!enc) return error_answer("metin ayrıştırılamadı: " + enc.error());
  std::vector<int64_t> ids(enc->ids.begin(), enc->ids.end());
  std::vector<int64_t> mask(enc->attention_mask.begin(), enc->attention_mask.end());
  // With text_pad_to at 77, 5 ids gain 72 zeros and the mask gains zeros in the same places; with
  // 0 the ids keep their own length. Longer input is refused first, because resize would cut it
  // silently.
  if (m.text_pad_to > 0) {
    if (ids.size() > m.text_pad_to)
      return error_answer("metin " + std::to_string(ids.size()) + " belirteç, sınır " +
                          std::to_string(m.text_pad_to) + " — kesme kurulmamış");
    ids.resize(m.text_pad_to, 0);
    mask.resize(m.text_pad_to, 0);
  }
  const std::vector<int64_t> shape{1, static_cast<int64_t>(ids.size())};
  // The views hold pointers into ids and mask, so both must have their final size by now.
  std::vector<ort::InputView> inputs{{m.text_input_ids, shape, nullptr, ids.data(), ids.size()}};
  if (!m.text_attention_mask.empty())
    inputs.push_back({m.text_attention_mask, shape, nullptr, mask.data(), mask.size()});
  auto outputs = st.text->run(inputs);
  if (!outputs) return error_answer("metin çözümlenemedi: " + outputs.error());
  auto out = output_named(*outputs, m.text_output);
  if (!out) return error_answer(out.error());
  const ort::Tensor& t = **out;
  std::vector<float> vec;
  // Averages the rows of the first batch entry: for shape {1, 2, 3}, vec[0] is (floats[0] +
  // floats[3]) / 2. Other ranks go to first_row_values even when text_mean_pool is set.
  if (m.text_mean_pool && t.shape.size() == 3) {
    const size_t rows = static_cast<size_t>(std::max<int64_t>(t.shape[1], 0));
    const size_t h = static_cast<size_t>(std::max<int64_t>(t.shape[2], 0));
    vec.assign(h, 0.0f);
    for (size_t j = 0; j < h; ++j) {
      float sum = 0.0f;
      for (size_t r = 0; r < rows && r * h + j < t.floats.size(); ++r) sum += t.floats[r * h + j];
      // With no rows the divisor becomes 1, which gives zeros instead of NaN.
      vec[j] = sum / static_cast<float>(rows == 0 ? 1 : rows);
    }
  } else {
    vec = first_row_values(t.shape, t.floats);
  }
  return vector_answer(vec, !enc->overflowing.empty());
}

}  // namespace

std::expected<void, std::string> run_folder_mode(const std::string& folder) {
  FolderState st;
  st.folder = folder;
  std::string text;
  {
    std::ifstream in(std::filesystem::path(folder) / "manifest.json", std::ios::binary);
    if (!in) return Fail("manifest.json okunamadı: " + std::string(std::strerror(errno)));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("manifest.json okunamadı: " + std::string(std::strerror(errno)));
  }
  auto manifest = parse_manifest(text);
  if (!manifest) return Fail("manifest bozuk: " + manifest.error());
  st.manifest = std::move(*manifest);
  const unsigned cpus = std::thread::hardware_concurrency();
  // 16 processors give 6 threads and 2 give 2; a count of 0 means it is unknown and gives 4.
  st.threads = cpus == 0 ? 4 : static_cast<int>(std::min(cpus, 6u));
  // Looking up all three files before the ready line makes a missing one end the mode here, not at
  // the first request that needs it.
  for (const std::string* name :
       {&st.manifest.vision_file, &st.manifest.text_file, &st.manifest.tokenizer_file}) {
    std::error_code ec;
    auto status = std::filesystem::status(in_folder(st, *name), ec);
    if (ec || !std::filesystem::exists(status)) return Fail(*name + " yok");
  }
  write_answer_line(ready_answer());
  LineReader reader(0);
  // A failed read ends this mode quietly; failed writes are ignored.
  (void)serve_requests(
      reader,
      [&](const std::string& op, const Json& request) -> std::optional<Json> {
        if (op == "ping")
          return Json{{"dim", 0}, {"kesildi", false}, {"ok", true}, {"vec", Json::array()}};
        if (op == "image") return image_answer(st, request);
        if (op == "text") return text_answer(st, request);
        return std::nullopt;
      },
      [](const Json& answer) -> std::expected<void, std::string> {
        (void)write_answer_line(answer);
        return {};
      });
  return {};
}

}  // namespace corvak::embedder
