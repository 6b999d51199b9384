// Golden ids from the peer tokenizer (the npm `tokenizers` bindings).
// usage: node golden.js <tokenizer dir> <cases.json> <out.json>
// cases.json: [{"file": "e5_like.json", "text": "...", "max_length": 512 | null}]
const fs = require("fs");
const path = require("path");
const { Tokenizer } = require("tokenizers");

async function main() {
  const [dir, casesFile, outFile] = process.argv.slice(2);
  const cases = JSON.parse(fs.readFileSync(casesFile, "utf8"));
  const out = [];
  for (const c of cases) {
    const tok = Tokenizer.fromFile(path.join(dir, c.file));
    if (c.max_length != null) tok.setTruncation(c.max_length);
    const e = await tok.encode(c.text);
    out.push({ ids: e.getIds(), type_ids: e.getTypeIds(), attention_mask: e.getAttentionMask(),
               overflowing: e.getOverflowing().length > 0 });
  }
  fs.writeFileSync(outFile, JSON.stringify(out));
}
main().catch((e) => { console.error(e); process.exit(1); });
