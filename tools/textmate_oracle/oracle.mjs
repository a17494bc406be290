// Reference tokens for our highlighter's tests: tokenises the sample inputs
// with vscode-textmate over exactly the grammars in data/grammars/ (no
// injection grammars) and writes, per input line, the tokens as UTF-8 byte
// ranges with their scope lists, adjacent equal scopes merged.
//
//   node oracle.mjs <data/grammars> <tests/fixtures/highlight>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const [grammarDir, fixtureDir] = process.argv.slice(2);
if (!grammarDir || !fixtureDir) {
  console.error('usage: node oracle.mjs <grammar dir> <fixture dir>');
  process.exit(2);
}

const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
await oniguruma.loadWASM(wasm);

const index = JSON.parse(fs.readFileSync(path.join(grammarDir, 'index.json'), 'utf8'));
const byScope = new Map(index.map((e) => [e.scopeName, e]));

const registry = new vsctm.Registry({
  onigLib: Promise.resolve({
    createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
    createOnigString: (s) => new oniguruma.OnigString(s),
  }),
  loadGrammar: async (scopeName) => {
    const e = byScope.get(scopeName);
    if (!e) return null;
    const text = fs.readFileSync(path.join(grammarDir, e.file), 'utf8');
    return vsctm.parseRawGrammar(text, e.file);
  },
});

// Byte offset of every UTF-16 offset of `s`.
function byteOffsets(s) {
  const out = new Array(s.length + 1);
  let b = 0;
  for (let i = 0; i < s.length; i++) {
    out[i] = b;
    const c = s.charCodeAt(i);
    if (c < 0x80) b += 1;
    else if (c < 0x800) b += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      out[i + 1] = b;  // the low surrogate: inside the same character
      b += 4;
      i++;
    } else b += 3;
  }
  out[s.length] = b;
  return out;
}

async function tokenise(scopeName, code) {
  const grammar = await registry.loadGrammar(scopeName);
  if (!grammar) throw new Error(`no grammar ${scopeName}`);
  const lines = code.split('\n');
  if (code.endsWith('\n')) lines.pop();
  let state = vsctm.INITIAL;
  const out = [];
  for (const line of lines) {
    const r = grammar.tokenizeLine(line, state);
    state = r.ruleStack;
    const offsets = byteOffsets(line);
    const tokens = [];
    for (const t of r.tokens) {
      const start = Math.min(t.startIndex, line.length);
      const end = Math.min(t.endIndex, line.length);
      if (end <= start) continue;
      const last = tokens[tokens.length - 1];
      if (last && last[1] === offsets[start] && JSON.stringify(last[2]) === JSON.stringify(t.scopes)) {
        last[1] = offsets[end];
      } else {
        tokens.push([offsets[start], offsets[end], t.scopes]);
      }
    }
    out.push(tokens);
  }
  return out;
}

function write(file, scopeName, input, lines) {
  const body = lines.map((l) => '  ' + JSON.stringify(l)).join(',\n');
  fs.writeFileSync(file, `{"scopeName": ${JSON.stringify(scopeName)}, "input": ${JSON.stringify(input)}, "lines": [\n${body}\n]}\n`);
}

// The generic text through every grammar.
const generic = fs.readFileSync(path.join(fixtureDir, 'inputs', 'generic.txt'), 'utf8');
fs.mkdirSync(path.join(fixtureDir, 'generic'), { recursive: true });
for (const e of index) {
  const stem = e.file.replace(/\.json$/, '');
  write(path.join(fixtureDir, 'generic', `${stem}.json`), e.scopeName, 'generic.txt', await tokenise(e.scopeName, generic));
}

// Hand-written samples: the file's extension names the grammar.
fs.mkdirSync(path.join(fixtureDir, 'samples'), { recursive: true });
for (const f of fs.readdirSync(path.join(fixtureDir, 'inputs')).sort()) {
  if (f === 'generic.txt') continue;
  const ext = f.slice(f.lastIndexOf('.') + 1);
  const e = index.find((x) => x.extensions.includes(ext));
  if (!e) throw new Error(`no grammar for ${f}`);
  const code = fs.readFileSync(path.join(fixtureDir, 'inputs', f), 'utf8');
  write(path.join(fixtureDir, 'samples', `${f}.json`), e.scopeName, f, await tokenise(e.scopeName, code));
}
console.log(`wrote ${index.length} generic fixtures and the samples`);
