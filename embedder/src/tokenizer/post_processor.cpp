// Post-processors of tokenizer.json: the special tokens around one sequence.
#include "tokenizer/parts.h"

namespace corvak::embedder::tokenizer {

namespace {

// The two lists run in parallel, one token text per id. read_template rejects lists of different
// sizes and pair_item fills one entry in each, which lets Template keep ids and tokens aligned.
struct Special {
  std::vector<uint32_t> ids;
  std::vector<std::string> tokens;
};

// When `sequence` is true, `special` stays empty and only `type_id` matters. Otherwise the item
// adds all ids of `special`, which may be several.
struct Item {
  bool sequence = false;  // true: the text itself ("A")
  Special special;
  uint32_t type_id = 0;
};

class Template final : public PostProcessor {
 public:
  explicit Template(std::vector<Item> single) : single_(std::move(single)) {}
  // Counts ids, not items, because one special token may stand for several ids. A template of
  // [CLS], text, [SEP] with one id each gives 2, the room that truncation has to keep free.
  size_t added_tokens() const override {
    size_t n = 0;
    for (const Item& i : single_)
      if (!i.sequence) n += i.special.ids.size();
    return n;
  }
  // The result is built in fresh vectors because the sequence item still reads `ids` and `tokens`
  // after earlier items have been written. The incoming `type_ids` are not read: the text takes
  // the type id of its own item.
  void process(std::vector<uint32_t>& ids, std::vector<uint32_t>& type_ids,
               std::vector<std::string>& tokens) const override {
    std::vector<uint32_t> out_ids, out_types;
    std::vector<std::string> out_tokens;
    for (const Item& item : single_) {
      if (item.sequence) {
        out_ids.insert(out_ids.end(), ids.begin(), ids.end());
        out_types.insert(out_types.end(), ids.size(), item.type_id);
        out_tokens.insert(out_tokens.end(), tokens.begin(), tokens.end());
      } else {
        out_ids.insert(out_ids.end(), item.special.ids.begin(), item.special.ids.end());
        out_types.insert(out_types.end(), item.special.ids.size(), item.type_id);
        out_tokens.insert(out_tokens.end(), item.special.tokens.begin(), item.special.tokens.end());
      }
    }
    ids = std::move(out_ids);
    type_ids = std::move(out_types);
    tokens = std::move(out_tokens);
  }

 private:
  std::vector<Item> single_;
};

// Runs its parts in order on the same three vectors, so a later part treats the special tokens of
// an earlier one as text. A Template placed later therefore also gives those tokens a new type id.
class Sequence final : public PostProcessor {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PostProcessor>> parts) : parts_(std::move(parts)) {}
  size_t added_tokens() const override {
    size_t n = 0;
    for (const auto& p : parts_) n += p->added_tokens();
    return n;
  }
  void process(std::vector<uint32_t>& ids, std::vector<uint32_t>& type_ids,
               std::vector<std::string>& tokens) const override {
    for (const auto& p : parts_) p->process(ids, type_ids, tokens);
  }

 private:
  std::vector<std::unique_ptr<PostProcessor>> parts_;
};

// Byte-level offsets trimming changes no id.
class Nothing final : public PostProcessor {
 public:
  size_t added_tokens() const override { return 0; }
  void process(std::vector<uint32_t>&, std::vector<uint32_t>&,
               std::vector<std::string>&) const override {}
};

// Turns the "single" list into items, keeping its order. Missing keys and wrong JSON types throw
// here, and Tokenizer::from_json turns the exception into an error.
std::expected<std::vector<Item>, std::string> read_template(const Json& single,
                                                            const Json& specials) {
  std::vector<Item> items;
  for (const Json& piece : single) {
    Item item;
    if (piece.contains("Sequence")) {
      const Json& s = piece.at("Sequence");
      if (s.at("id").get<std::string>() != "A")
        return std::unexpected(std::string("tek dizili şablon yalnız A dizisini içerebilir"));
      item.sequence = true;
      item.type_id = s.value("type_id", 0u);
    } else if (piece.contains("SpecialToken")) {
      const Json& s = piece.at("SpecialToken");
      std::string id = s.at("id").get<std::string>();
      item.type_id = s.value("type_id", 0u);
      // `specials` maps a token's name to its ids and texts, so a name used in the template must
      // have an entry there.
      if (!specials.contains(id)) return std::unexpected("şablonda tanımsız özel belirteç: " + id);
      const Json& def = specials.at(id);
      item.special.ids = def.at("ids").get<std::vector<uint32_t>>();
      item.special.tokens = def.at("tokens").get<std::vector<std::string>>();
      if (item.special.ids.size() != item.special.tokens.size())
        return std::unexpected("özel belirteç " + id + ": ids ve tokens uyuşmuyor");
    } else {
      return std::unexpected(std::string("şablonda bilinmeyen parça"));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// [token, id] pairs of the Roberta and Bert processors.
Item pair_item(const Json& pair) {
  Item item;
  // The JSON pair holds the text first and the id second: ["[SEP]", 102] becomes tokens {"[SEP]"}
  // and ids {102}.
  item.special.tokens = {pair.at(0).get<std::string>()};
  item.special.ids = {pair.at(1).get<uint32_t>()};
  return item;
}

}  // namespace

std::expected<std::unique_ptr<PostProcessor>, std::string> make_post_processor(const Json& j) {
  // A null pointer means no special tokens: the callers check for it and count 0 added tokens.
  if (j.is_null()) return nullptr;
  const std::string type = j.at("type").get<std::string>();
  if (type == "TemplateProcessing") {
    auto items = read_template(j.at("single"), j.value("special_tokens", Json::object()));
    if (!items) return std::unexpected(items.error());
    return std::make_unique<Template>(std::move(*items));
  }
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    // Both processors become a template of cls, text, sep, with type id 0 throughout since no item
    // sets another.
    Item text;
    text.sequence = true;
    return std::make_unique<Template>(
        std::vector<Item>{pair_item(j.at("cls")), text, pair_item(j.at("sep"))});
  }
  if (type == "ByteLevel") return std::make_unique<Nothing>();
  if (type == "Sequence") {
    auto parts = make_each<PostProcessor>(j.at("processors"), make_post_processor);
    if (!parts) return std::unexpected(parts.error());
    return std::make_unique<Sequence>(std::move(*parts));
  }
  return std::unexpected("desteklenmeyen son işlemci: " + type);
}

}  // namespace corvak::embedder::tokenizer
