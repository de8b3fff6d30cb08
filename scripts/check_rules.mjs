#!/usr/bin/env node
// Fails on the written rules of CODING_GUIDELINES.md that a reading of the sources can see.
// Usage: check_rules.mjs <source root>
//   namespace  a library source's anonymous namespace holds one namespace named after the file,
//              `<stem>_detail` (rule 1): a bare `namespace {` and a differently named one fail
//   awaited    an awaited task or its result is named for what it is, not numbered (rule 11):
//              `co_await awaited7` and `auto step2 = co_await …` fail
//   detach     work handed to `detach` keeps no `catch (...) {}`: detach records a failure in the
//              log, an empty catch inside the work hides it (rule 11). The work is the lambda in
//              the call or the function it calls, looked up in the folder of the call. A catch
//              whose body is a comment saying why the failure does not matter is a decision, not
//              a finding
// Comments and string literals are blanked before the reading, so an example in a comment is
// not a finding.
import { readFileSync } from 'node:fs';
import { relative, sep, basename, dirname } from 'node:path';

import { sourceFiles } from './source_files.mjs';

const libraries = new Set(['core', 'db', 'net', 'ftn', 'imap', 'nntp', 'nodelist', 'sync', 'backend',
  'app']);
// Names that end in digits because the thing is called so.
const digitWords = /^(utf|ucs|base|ipv|md|sha|crc|cp|koi|latin|iso|fts|rfc|x|int|uint|qint|quint)\d+$/i;

// The text with comments, string and character literals replaced by spaces (newlines kept), so
// that offsets and line numbers stay those of the file.
function blank(text) {
  const out = text.split('');
  let i = 0;
  const n = text.length;
  const fill = (from, to) => {
    for (let k = from; k < to; k++) if (out[k] !== '\n') out[k] = ' ';
  };
  while (i < n) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? n : end;
      fill(i, stop);
      i = stop;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      fill(i, stop);
      i = stop;
    } else if (c === 'R' && text[i + 1] === '"' && !/[\w]/.test(text[i - 1] ?? '')) {
      const open = text.indexOf('(', i);
      const delim = text.slice(i + 2, open);
      const end = text.indexOf(')' + delim + '"', open);
      const stop = end < 0 ? n : end + delim.length + 2;
      fill(i + 2, stop - 1);
      i = stop;
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ''))) {
      let k = i + 1;
      while (k < n && text[k] !== c && text[k] !== '\n') k += text[k] === '\\' ? 2 : 1;
      fill(i + 1, k);
      i = k + 1;
    } else {
      i++;
    }
  }
  return out.join('');
}

const lineOf = (text, offset) => text.slice(0, offset).split('\n').length;

// The offset just past the bracket that closes the one at `open`.
function closing(text, open) {
  const pairs = { '(': ')', '{': '}', '[': ']' };
  const want = pairs[text[open]];
  let depth = 0;
  for (let k = open; k < text.length; k++) {
    if (text[k] === text[open]) depth++;
    else if (text[k] === want && --depth === 0) return k + 1;
  }
  return text.length;
}

const emptyCatch = /catch\s*\(\s*\.\.\.\s*\)\s*\{\s*\}/g;

const root = process.argv[2] ?? process.cwd();
const files = sourceFiles(root);
const code = new Map();
const raw = new Map();
for (const file of files) {
  raw.set(file, readFileSync(file, 'utf8'));
  code.set(file, blank(raw.get(file)));
}
// The empty catches of text[from, to): those whose body holds nothing, not even a comment.
function silentCatches(file, from, to) {
  const text = code.get(file).slice(from, to);
  const found = [];
  for (const m of text.matchAll(emptyCatch)) {
    const written = raw.get(file).slice(from + m.index, from + m.index + m[0].length);
    if (!/\/[/*]/.test(written)) found.push(from + m.index);
  }
  return found;
}
const problems = [];

for (const file of files) {
  const rel = relative(root, file).split(sep).join('/');
  const parts = rel.split('/');
  const text = code.get(file);

  // namespace: a library source, tests aside.
  if (libraries.has(parts[0]) && !parts.includes('tests')) {
    const stem = basename(rel).replace(/\.(h|cpp)$/, '');
    // A header that already owns `<stem>_detail` (for its templates) leaves the source's own
    // file-private namespace the name `<stem>_cpp_detail`, so that neither hides the other.
    const header = file.replace(/\.cpp$/, '.h');
    const headerText = file.endsWith('.cpp') ? raw.get(header) : undefined;
    const headerOwns = headerText !== undefined &&
      new RegExp(`\\bnamespace\\s+${stem}_detail\\b`).test(headerText);
    const want = headerOwns ? `${stem}_cpp_detail` : `${stem}_detail`;
    for (const m of text.matchAll(/\bnamespace\s*\{/g)) {
      const after = /^\s*namespace\s+(\w+)\s*\{/.exec(text.slice(m.index + m[0].length));
      const line = lineOf(text, m.index);
      if (!after) problems.push(`${rel}:${line}: namespace: an anonymous namespace without namespace ${want}`);
      else if (after[1] !== want)
        problems.push(`${rel}:${line}: namespace: ${after[1]} inside the anonymous namespace, not ${want}`);
    }
  }

  // awaited: every source.
  const numbered = (name) => /^[A-Za-z_]*[A-Za-z]\d+$/.test(name) && !digitWords.test(name);
  for (const m of text.matchAll(/\bco_await\s+(?:std::move\s*\(\s*)?([A-Za-z_]\w*)\b(?!\s*[(.<:]|\s*->)/g)) {
    if (numbered(m[1])) problems.push(`${rel}:${lineOf(text, m.index)}: awaited: co_await ${m[1]}: name the task for what it is`);
  }
  for (const m of text.matchAll(/\b([A-Za-z_]\w*)\s*=\s*co_await\b/g)) {
    if (numbered(m[1])) problems.push(`${rel}:${lineOf(text, m.index)}: awaited: ${m[1]} = co_await: name the result for what it is`);
  }

  // detach: the work of every call.
  for (const m of text.matchAll(/(?<![\w.>]|->)(?:lw::)?detach\s*\(/g)) {
    const before = text.slice(Math.max(0, m.index - 40), m.index);
    if (/\b(void|auto|inline)\s+$/.test(before)) continue; // its definition
    const open = m.index + m[0].length - 1;
    const close = closing(text, open);
    const args = text.slice(open + 1, close - 1);
    // The first argument: up to the first comma outside brackets.
    let depth = 0;
    let end = args.length;
    for (let k = 0; k < args.length; k++) {
      if ('([{<'.includes(args[k])) depth++;
      else if (')]}>'.includes(args[k])) depth--;
      else if (args[k] === ',' && depth === 0) { end = k; break; }
    }
    const work = args.slice(0, end);
    const at = `${rel}:${lineOf(text, m.index)}`;
    if (/\[[^\]]*\]\s*(\([^)]*\))?[^{;]*\{/.test(work)) {
      for (const offset of silentCatches(file, open + 1, open + 1 + end))
        problems.push(`${rel}:${lineOf(text, offset)}: detach: catch (...) {} in the work handed to detach at ${at}`);
      continue;
    }
    const callee = /^\s*(?:std::move\s*\(\s*)?(?:[\w]+::)*(\w+)\s*(?:<[^()]*>)?\s*\(/.exec(work);
    if (!callee) continue; // a task made elsewhere
    const name = callee[1];
    // Its definitions in the folder of the call: `name(...) [qualifiers] {`.
    const folder = dirname(file);
    for (const other of files) {
      if (dirname(other) !== folder) continue;
      const body = code.get(other);
      const def = new RegExp(`\\b${name}\\s*\\(`, 'g');
      for (const d of body.matchAll(def)) {
        const paramsEnd = closing(body, d.index + d[0].length - 1);
        const rest = /^[\s\w:&<>,*\->]*\{/.exec(body.slice(paramsEnd));
        if (!rest || /\b(return|co_return|co_await)\b/.test(rest[0])) continue;
        const bodyOpen = paramsEnd + rest[0].length - 1;
        for (const offset of silentCatches(other, bodyOpen, closing(body, bodyOpen))) {
          const where = `${relative(root, other).split(sep).join('/')}:${lineOf(body, offset)}`;
          problems.push(`${where}: detach: catch (...) {} in ${name}, the work handed to detach at ${at}`);
        }
      }
    }
  }
}

const unique = [...new Set(problems)];
if (unique.length) {
  console.error(unique.join('\n'));
  console.error(`rules: ${unique.length} finding(s) against CODING_GUIDELINES.md`);
  process.exit(1);
}
console.log('rules: every source follows the rules the check can see');
