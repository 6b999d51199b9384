/*
 * Turns query and passage texts into unit vectors by tokenizing them, running an ONNX model and
 * averaging its hidden-state rows. run_e5_mode loads the model once, writes the ready answer and
 * then serves request lines from standard input; each text goes through embed_e5, which hands the
 * model's output to pool_e5_hidden_state. Failures travel as error strings: while loading they end
 * the mode, while serving a text they become an error answer.
 */
#include "e5.h"

#include <algorithm>
#include <cmath>

#include "protocol.h"

namespace corvak::embedder {

namespace {
bool has_name(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

bool is_last_hidden_state_name(const std::vector<std::string>& outputs) {
  return has_name(outputs, "last_hidden_state");
}
bool is_token_type_ids_name(const std::vector<std::string>& inputs) {
  return has_name(inputs, "token_type_ids");
}

// The result points into `outputs`, so it is valid only while that vector lives; nullptr when no
// output has the name.
const ort::NamedOutput* find_last_hidden_state(const std::vector<ort::NamedOutput>& outputs) {
  for (const auto& o : outputs)
    if (o.name == "last_hidden_state") return &o;
  return nullptr;
}

std::expected<E5Model, std::string> load_e5_model(const std::string& folder) {
  auto tok = embedder::tokenizer::Tokenizer::from_file(folder + "/tokenizer.json");
  if (!tok) return std::unexpected("E5 sözlüğü yüklenemedi: " + tok.error());
  // Cuts long texts at the same limit pool_e5_hidden_state enforces; uncut, a longer text would be
  // refused there at the latest.
  if (auto t = tok->set_truncation(embedder::tokenizer::Truncation{kE5MaxTokens, 0, false}); !t)
    return std::unexpected("sözlük kesme ayarı kurulamadı: " + t.error());
  auto runtime = ort::Runtime::get();
  if (!runtime) return std::unexpected(runtime.error());
  auto session = (*runtime)->load(folder + "/model.onnx", 2);
  if (!session) return std::unexpected("E5 modeli yüklenemedi: " + session.error());
  const auto& inputs = (*session)->input_names();
  for (const char* required : {"input_ids", "attention_mask"})
    if (!has_name(inputs, required))
      return std::unexpected("E5 model girdisi yok: " + std::string(required));
  // embed_e5 can fill just these three inputs, so a model that wants another is refused at load
  // instead of failing on each request.
  for (const auto& name : inputs)
    if (name != "input_ids" && name != "attention_mask" && name != "token_type_ids")
      return std::unexpected("desteklenmeyen E5 model girdisi: " + name);
  if (!is_last_hidden_state_name((*session)->output_names()))
    return std::unexpected(std::string("E5 last_hidden_state çıktısı yok"));
  // Moving the unique_ptr leaves the Session itself in place, so `inputs` is still usable below.
  E5Model model{std::move(*tok), std::move(*session), false};
  model.has_token_type_ids = is_token_type_ids_name(inputs);
  return model;
}

std::expected<std::vector<float>, std::string> pool_e5_hidden_state(std::span<const int64_t> shape,
                                                                    std::span<const float> data,
                                                                    std::span<const int64_t> mask) {
  const size_t n = mask.size();
  // The rank is tested before shape is indexed, and the data size before the loops read it: 7
  // tokens need shape (1, 7, 384) and 2688 floats. An empty mask fails here too.
  const bool shape_ok =
      n >= 1 && n <= kE5MaxTokens && shape.size() == 3 && shape[0] == 1 &&
      shape[1] == static_cast<int64_t>(n) && shape[2] == static_cast<int64_t>(kE5Dim) &&
      data.size() == n * kE5Dim &&
      std::all_of(mask.begin(), mask.end(), [](int64_t m) { return m == 0 || m == 1; });
  if (!shape_ok)
    return std::unexpected(std::string("E5 last_hidden_state biçimi (1, belirteç, 384) olmalı"));
  std::vector<float> sums(kE5Dim, 0.0f);
  size_t counted = 0;
  for (size_t i = 0; i < n; ++i) {
    // Masked-out rows count neither in the sum nor in the divisor: mask 1, 1, 0 averages the first
    // two rows and divides by 2.
    if (mask[i] == 0) continue;
    for (size_t j = 0; j < kE5Dim; ++j) sums[j] += data[i * kE5Dim + j];
    ++counted;
  }
  if (counted == 0) return std::unexpected(std::string("E5 dikkat maskesi boş"));
  const float count = static_cast<float>(counted);
  float s = 0.0f;
  for (float& v : sums) {
    v /= count;
    s += v * v;
  }
  const float r = std::sqrt(s);
  // A mean of (3, 4, 0, …) has s = 25 and r = 5, giving (0.6, 0.8, 0, …). A zero mean has no
  // direction to scale, and a NaN or infinity in any element shows up in r.
  if (s == 0.0f || !std::isfinite(r))
    return std::unexpected(std::string("E5 geçerli bir vektör üretmedi"));
  for (float& v : sums) v /= r;
  return sums;
}

std::expected<E5Vector, std::string> embed_e5(E5Model& model, const std::string& op,
                                              const std::string& text) {
  // The op word is tokenized with the text, so it uses up part of the token limit.
  auto enc = model.tokenizer.encode(op + ": " + text, true);
  if (!enc) return std::unexpected("metin ayrıştırılamadı: " + enc.error());
  const size_t n = enc->ids.size();
  // The input views below hold raw pointers into these three vectors, which must stay alive and
  // unresized until run returns.
  std::vector<int64_t> ids(enc->ids.begin(), enc->ids.end());
  std::vector<int64_t> mask(enc->attention_mask.begin(), enc->attention_mask.end());
  std::vector<int64_t> types(enc->type_ids.begin(), enc->type_ids.end());
  const std::vector<int64_t> shape{1, static_cast<int64_t>(n)};
  std::vector<ort::InputView> inputs{{"input_ids", shape, nullptr, ids.data(), n},
                                     {"attention_mask", shape, nullptr, mask.data(), n}};
  if (model.has_token_type_ids)
    inputs.push_back({"token_type_ids", shape, nullptr, types.data(), n});
  auto outputs = model.session->run(inputs);
  if (!outputs) return std::unexpected("E5 metin çözümlenemedi: " + outputs.error());
  const ort::NamedOutput* hidden = find_last_hidden_state(*outputs);
  if (!hidden) return std::unexpected(std::string("E5 last_hidden_state çıktısı yok"));
  // The output can be present by name and still carry its own error.
  if (!hidden->value) return std::unexpected(hidden->value.error());
  auto vec = pool_e5_hidden_state(hidden->value->shape, hidden->value->floats, mask);
  if (!vec) return std::unexpected(vec.error());
  // Tokens left over after the cut mark the vector as covering only part of the text; the answer
  // reports this as `kesildi`.
  return E5Vector{std::move(*vec), !enc->overflowing.empty()};
}

std::expected<void, std::string> run_e5_mode(const std::string& folder) {
  auto model = load_e5_model(folder);
  if (!model) return std::unexpected(model.error());
  if (auto w = write_answer_line(ready_answer()); !w) return std::unexpected(w.error());
  LineReader reader(0);
  return serve_requests(
      reader,
      [&](const std::string& op, const Json& request) -> std::optional<Json> {
        if (op == "ping") return Json{{"dim", kE5Dim}, {"ok", true}};
        if (op != "query" && op != "passage") return std::nullopt;
        auto text = request.find("text");
        // Checked first because get<std::string> throws on a value that is not a string.
        if (text == request.end() || !text->is_string())
          return error_answer("text eksik veya metin değil");
        auto v = embed_e5(*model, op, text->get<std::string>());
        if (!v) return error_answer(v.error());
        return Json{
            {"dim", kE5Dim}, {"kesildi", v->truncated}, {"ok", true}, {"vec", float_array(v->vec)}};
      },
      [](const Json& answer) { return write_answer_line(answer); });
}

}  // namespace corvak::embedder
