#!/usr/bin/env node
// Turns the text catalogues of backend/l10n/*.json into typed C++: the abstract AppLocalizations with
// one member per key, one implementation per language, and an index of every key and raw text for
// the tests. Any fault in the catalogues (a missing language, an unknown or unused parameter, a
// plural form a language cannot have, a duplicate key, "..." for an ellipsis) stops the build.
//
//   node generate_localizations.mjs --out <dir> <catalogue.json>...
//
// Catalogue shape:
//   { "area": "sync", "prefixes": ["sync", "outbox"],
//     "keys": {
//       "<key>": { "params": {"<name>": "int" | "text", ...},   (optional, in call order)
//                  "plural": "<int param>" | ["<int param>", ...], (optional)
//                  "pluralLanguages": ["ru"],    (optional: only these languages choose forms)
//                  "grouped": ["<int param>"],   (optional: digits grouped by the language)
//                  "sameAs": "<key>",            (the five texts and parameters of another key)
//                  "note": "...",                (free text for translators, ignored)
//                  "ca": ..., "en": ..., "es": ..., "nl": ..., "ru": ... } } }
// A language's value is a text, or for a plural key an object of forms ("zero", "one", "few",
// "many", "other"), or for a key with several plural counts {"text": frame, "<param>": forms...}
// where the frame marks each phrase as {<param>:plural}.

import fs from 'node:fs';
import path from 'node:path';

const LANGUAGES = ['ca', 'en', 'es', 'nl', 'ru'];
const CLASS_SUFFIX = { ca: 'Ca', en: 'En', es: 'Es', nl: 'Nl', ru: 'Ru' };
// Categories each language's rules can produce for an integer, plus "zero" for exactly 0.
const CATEGORIES = {
  ca: ['zero', 'one', 'many', 'other'],
  en: ['zero', 'one', 'other'],
  es: ['zero', 'one', 'many', 'other'],
  nl: ['zero', 'one', 'other'],
  ru: ['zero', 'one', 'few', 'many', 'other'],
};
const CATEGORY_BITS = { zero: 1, one: 2, two: 4, few: 8, many: 16, other: 32 };
const CATEGORY_ENUM = {
  zero: 'PluralCategory::zero', one: 'PluralCategory::one', few: 'PluralCategory::few',
  many: 'PluralCategory::many', other: 'PluralCategory::other',
};
const META_FIELDS = new Set(['params', 'plural', 'pluralLanguages', 'grouped', 'sameAs', 'note']);
const CPP_KEYWORDS = new Set(('alignas alignof and and_eq asm auto bitand bitor bool break case catch ' +
  'char char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast ' +
  'continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum ' +
  'explicit export extern false float for friend goto if inline int long mutable namespace new ' +
  'noexcept not not_eq nullptr operator or or_eq private protected public register reinterpret_cast ' +
  'requires return short signed sizeof static static_assert static_cast struct switch template this ' +
  'thread_local throw true try typedef typeid typename union unsigned using virtual void volatile ' +
  'wchar_t while xor xor_eq').split(' '));

const errors = [];
function fail(where, message) { errors.push(`${where}: ${message}`); }

// --- strict JSON reading (duplicate names are an error, not a silent overwrite) ---
function parseStrictJson(text, file) {
  let i = 0;
  const at = () => {
    const before = text.slice(0, i).split('\n');
    return `${file}:${before.length}:${before[before.length - 1].length + 1}`;
  };
  const err = (m) => { throw new Error(`${at()}: ${m}`); };
  const ws = () => { while (i < text.length && ' \t\r\n'.includes(text[i])) i++; };
  const value = () => {
    ws();
    const c = text[i];
    if (c === '{') {
      i++; const obj = {}; const seen = new Set(); ws();
      if (text[i] === '}') { i++; return obj; }
      for (;;) {
        ws(); if (text[i] !== '"') err('expected a name');
        const name = string();
        if (seen.has(name)) err(`duplicate name "${name}"`);
        seen.add(name);
        ws(); if (text[i] !== ':') err('expected ":"'); i++;
        Object.defineProperty(obj, name, { value: value(), enumerable: true, writable: true, configurable: true });
        ws();
        if (text[i] === ',') { i++; continue; }
        if (text[i] === '}') { i++; return obj; }
        err('expected "," or "}"');
      }
    }
    if (c === '[') {
      i++; const arr = []; ws();
      if (text[i] === ']') { i++; return arr; }
      for (;;) {
        arr.push(value()); ws();
        if (text[i] === ',') { i++; continue; }
        if (text[i] === ']') { i++; return arr; }
        err('expected "," or "]"');
      }
    }
    if (c === '"') return string();
    const m = /^(-?\d+(\.\d+)?([eE][+-]?\d+)?|true|false|null)/.exec(text.slice(i));
    if (!m) err('unexpected character');
    i += m[0].length;
    return JSON.parse(m[0]);
  };
  const string = () => {
    const start = i; i++;
    while (i < text.length && text[i] !== '"') { if (text[i] === '\\') i++; i++; }
    if (i >= text.length) err('unterminated string');
    i++;
    return JSON.parse(text.slice(start, i));
  };
  const v = value(); ws();
  if (i !== text.length) err('trailing content');
  return v;
}

// --- placeholders ---
// Splits a text into literal pieces and references {name} / {name:plural}. Braces around anything
// else stay literal text.
function segments(text) {
  const out = [];
  const re = /\{([A-Za-z][A-Za-z0-9]*)(:plural)?\}/g;
  let last = 0; let m;
  while ((m = re.exec(text)) !== null) {
    if (m.index > last) out.push({ lit: text.slice(last, m.index) });
    out.push(m[2] ? { phrase: m[1] } : { ref: m[1] });
    last = re.lastIndex;
  }
  if (last < text.length) out.push({ lit: text.slice(last) });
  return out;
}

// --- reading and checking the catalogues ---
function readCatalogues(files) {
  const keys = new Map();
  for (const file of files) {
    const where = path.basename(file);
    let doc;
    try { doc = parseStrictJson(fs.readFileSync(file, 'utf8'), where); } catch (e) { fail(where, e.message); continue; }
    if (typeof doc.area !== 'string' || !Array.isArray(doc.prefixes) || typeof doc.keys !== 'object') {
      fail(where, 'needs "area", "prefixes" and "keys"'); continue;
    }
    for (const [key, entry] of Object.entries(doc.keys)) {
      const w = `${where}: ${key}`;
      if (!/^[a-z][A-Za-z0-9]*$/.test(key)) fail(w, 'a key is a lowerCamelCase name');
      if (!doc.prefixes.some((p) => key.startsWith(p) && !/[a-z0-9]/.test(key.charAt(p.length))))
        fail(w, `the first word is none of ${doc.prefixes.join(', ')}`);
      if (keys.has(key)) { fail(w, `also in ${keys.get(key).file}`); continue; }
      keys.set(key, { key, file: where, entry });
    }
  }
  for (const k of keys.values()) checkKey(k, keys);
  return keys;
}

function checkKey(k, keys) {
  const w = `${k.file}: ${k.key}`;
  const e = k.entry;
  if (typeof e !== 'object' || e === null || Array.isArray(e)) { fail(w, 'not an object'); return; }
  for (const f of Object.keys(e)) if (!META_FIELDS.has(f) && !LANGUAGES.includes(f)) fail(w, `unknown field "${f}"`);
  if (e.sameAs !== undefined) {
    const others = Object.keys(e).filter((f) => f !== 'sameAs' && f !== 'note');
    if (others.length) fail(w, `"sameAs" takes no other fields (${others.join(', ')})`);
    let target = keys.get(e.sameAs); const seen = new Set([k.key]);
    while (target && target.entry.sameAs !== undefined && !seen.has(target.key)) { seen.add(target.key); target = keys.get(target.entry.sameAs); }
    if (!target || target.entry.sameAs !== undefined) fail(w, `"sameAs" names no key with texts ("${e.sameAs}")`);
    else k.resolved = target;
    return;
  }
  k.resolved = k;
  const params = e.params ?? {};
  if (typeof params !== 'object' || Array.isArray(params)) { fail(w, '"params" is an object'); return; }
  for (const [p, t] of Object.entries(params)) {
    if (!/^[a-z][A-Za-z0-9]*$/.test(p)) fail(w, `parameter name "${p}"`);
    if (t !== 'int' && t !== 'text') fail(w, `parameter ${p} is "int" or "text"`);
  }
  const plural = e.plural === undefined ? [] : (Array.isArray(e.plural) ? e.plural : [e.plural]);
  for (const p of plural) if (params[p] !== 'int') fail(w, `plural count ${p} is not an int parameter`);
  const multi = Array.isArray(e.plural);
  if (multi && plural.length < 2) fail(w, 'a list of plural counts needs two or more');
  const pluralLanguages = e.pluralLanguages ?? LANGUAGES;
  if (!Array.isArray(pluralLanguages) || pluralLanguages.some((l) => !LANGUAGES.includes(l)))
    fail(w, '"pluralLanguages" lists language codes');
  if (e.pluralLanguages !== undefined && !plural.length) fail(w, '"pluralLanguages" without "plural"');
  for (const p of e.grouped ?? []) if (params[p] !== 'int') fail(w, `grouped ${p} is not an int parameter`);

  const placeholderSets = {};
  const zeroIn = [];
  for (const lang of LANGUAGES) {
    const lw = `${w} [${lang}]`;
    const v = e[lang];
    if (v === undefined) { fail(lw, 'missing'); continue; }
    const used = new Set();
    const texts = [];
    const checkText = (t, allowPhrases) => {
      if (typeof t !== 'string') { fail(lw, 'a text is a string'); return; }
      if (t.includes('...')) fail(lw, `"..." where the texts use "…": ${JSON.stringify(t)}`);
      texts.push(t);
      for (const s of segments(t)) {
        if (s.ref !== undefined) {
          if (!(s.ref in params)) fail(lw, `unknown parameter {${s.ref}}`);
          used.add(s.ref);
        } else if (s.phrase !== undefined) {
          if (!allowPhrases || !plural.includes(s.phrase)) fail(lw, `{${s.phrase}:plural} is no plural count here`);
          used.add(`${s.phrase}:plural`);
        }
      }
    };
    const checkForms = (forms, count) => {
      if (typeof forms !== 'object' || forms === null || Array.isArray(forms)) { fail(lw, `forms of ${count} are an object`); return; }
      for (const [cat, t] of Object.entries(forms)) {
        if (!CATEGORIES[lang].includes(cat)) fail(lw, `form "${cat}" does not exist in this language`);
        checkText(t, false);
      }
      if (forms.other === undefined) fail(lw, `forms of ${count} need "other"`);
      if (forms.one === undefined) fail(lw, `forms of ${count} need "one"`);
      if (forms.zero !== undefined) zeroIn.push(`${lang}.${count}`);
    };
    const choosesForms = plural.length && pluralLanguages.includes(lang);
    if (!choosesForms) {
      checkText(v, false);
    } else if (!multi) {
      checkForms(v, plural[0]);
    } else {
      if (typeof v !== 'object' || v === null) { fail(lw, 'needs "text" and the forms of each count'); continue; }
      for (const f of Object.keys(v)) if (f !== 'text' && !plural.includes(f)) fail(lw, `unknown field "${f}"`);
      checkText(v.text, true);
      for (const p of plural) {
        if (!used.has(`${p}:plural`)) fail(lw, `the text does not place {${p}:plural}`);
        checkForms(v[p], p);
      }
    }
    for (const p of Object.keys(params)) if (!used.has(p)) fail(lw, `parameter {${p}} appears in no text`);
    placeholderSets[lang] = [...used].filter((u) => !u.endsWith(':plural')).sort().join(',');
  }
  const sets = new Set(Object.values(placeholderSets));
  if (sets.size > 1) fail(w, `placeholders differ between languages: ${JSON.stringify(placeholderSets)}`);
  // A zero form is the key's, not one language's: all languages that choose forms have it or none.
  for (const p of plural) {
    const have = pluralLanguages.filter((l) => zeroIn.includes(`${l}.${p}`));
    if (have.length && have.length !== pluralLanguages.length) fail(w, `a zero form of ${p} in ${have.join(', ')} only`);
  }
}

// --- C++ emission ---
function cppString(s) {
  // A UTF-16 literal with every non-ASCII or special unit escaped; a hex escape followed by a hex
  // digit closes the literal so the digit is not swallowed.
  let out = 'u"'; let afterHex = false;
  for (const unit of s.split('').map((c) => c.charCodeAt(0))) {
    const ch = String.fromCharCode(unit);
    if (afterHex && /[0-9A-Fa-f]/.test(ch)) out += '" u"';
    afterHex = false;
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\n') out += '\\n';
    else if (ch === '?') out += '\\?';
    else if (unit >= 0x20 && unit < 0x7f) out += ch;
    else { out += '\\x' + unit.toString(16).toUpperCase(); afterHex = true; }
  }
  return out + '"';
}
const literal = (s) => `QStringLiteral(${cppString(s)})`;
const cppName = (p) => (CPP_KEYWORDS.has(p) ? `${p}_` : p);

function signature(entry) {
  return Object.entries(entry.params ?? {}).map(([p, t]) => (t === 'int' ? `qint64 ${cppName(p)}` : `const QString& ${cppName(p)}`)).join(', ');
}

function expression(text, entry, phraseVars) {
  const parts = [];
  for (const s of segments(text)) {
    if (s.lit !== undefined) parts.push(literal(s.lit));
    else if (s.phrase !== undefined) parts.push(phraseVars[s.phrase]);
    else parts.push(entry.params[s.ref] === 'int' ? `s_${s.ref}` : cppName(s.ref));
  }
  if (!parts.length) return 'QString()';
  if (parts.length === 1) return parts[0].startsWith('QStringLiteral') ? parts[0] : `QString(${parts[0]})`;
  return `QString(${parts[0]})` + parts.slice(1).map((p) => ` + ${p}`).join('');
}

function formsMask(forms) {
  return Object.keys(forms).reduce((m, c) => m | CATEGORY_BITS[c], 0);
}

function switchOn(lang, count, forms, emit) {
  const lines = [`  switch (choosePluralForm(AppLanguage::${lang}, ${cppName(count)}, ${formsMask(forms)})) {`];
  for (const cat of Object.keys(forms)) {
    if (cat === 'other') continue;
    lines.push(`    case ${CATEGORY_ENUM[cat]}:`, `      ${emit(forms[cat])}`);
  }
  lines.push('    default:', `      ${emit(forms.other)}`, '  }');
  return lines;
}

function methodBody(lang, k) {
  const e = k.resolved.entry;
  const params = e.params ?? {};
  const plural = e.plural === undefined ? [] : (Array.isArray(e.plural) ? e.plural : [e.plural]);
  const multi = Array.isArray(e.plural);
  const pluralLanguages = e.pluralLanguages ?? LANGUAGES;
  const grouped = new Set(e.grouped ?? []);
  const v = e[lang];
  const lines = [];
  const allTexts = JSON.stringify(v);
  for (const [p, t] of Object.entries(params)) {
    if (t !== 'int' || !allTexts.includes(`{${p}}`)) continue;
    lines.push(`  const QString s_${p} = ${grouped.has(p) ? `groupedInteger(AppLanguage::${lang}, ${cppName(p)})` : `QString::number(${cppName(p)})`};`);
  }
  if (!plural.length || !pluralLanguages.includes(lang)) {
    lines.push(`  return ${expression(v, e, {})};`);
  } else if (!multi) {
    lines.push(...switchOn(lang, plural[0], v, (t) => `return ${expression(t, e, {})};`));
  } else {
    const vars = {};
    for (const p of plural) {
      vars[p] = `phrase_${p}`;
      lines.push(`  QString phrase_${p};`);
      lines.push(...switchOn(lang, p, v[p], (t) => `phrase_${p} = ${expression(t, e, {})}; break;`));
    }
    lines.push(`  return ${expression(v.text, e, vars)};`);
  }
  return lines;
}

// Every raw text of a key in a language: [form, text] pairs ("" for a plain text).
function rawTexts(lang, k) {
  const e = k.resolved.entry;
  const v = e[lang];
  const plural = e.plural === undefined ? [] : (Array.isArray(e.plural) ? e.plural : [e.plural]);
  const pluralLanguages = e.pluralLanguages ?? LANGUAGES;
  if (!plural.length || !pluralLanguages.includes(lang)) return [['', v]];
  if (!Array.isArray(e.plural)) return Object.entries(v);
  const out = [['text', v.text]];
  for (const p of plural) for (const [c, t] of Object.entries(v[p])) out.push([`${p}.${c}`, t]);
  return out;
}

function generate(keys, outDir) {
  const sorted = [...keys.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const header = [];
  header.push('// Generated from backend/l10n/*.json by tools/generate_localizations.mjs. Do not edit.');
  header.push('#pragma once', '', '#include <QString>', '', '#include "backend/l10n/l10n_support.h"', '', 'namespace lw {', '');
  header.push('class AppLocalizationsDelegate;', '');
  header.push('// The texts of the user interface in one language: one member per text. Immutable; shared');
  header.push('// freely between screens and threads.');
  header.push('class AppLocalizations {', ' public:', '  virtual ~AppLocalizations() = default;', '');
  header.push('  // "ca", "en", "es", "nl" or "ru".', '  const QString& localeName() const { return _localeName; }');
  header.push('  AppLanguage language() const { return _language; }', '');
  header.push('  // The delegate the application views install to load catalogues for their locale.');
  header.push('  static const AppLocalizationsDelegate& delegate();', '');
  for (const k of sorted) header.push(`  virtual QString ${k.key}(${signature(k.resolved.entry)}) const = 0;`);
  header.push('', ' protected:', '  explicit AppLocalizations(AppLanguage language);', '', ' private:');
  header.push('  AppLanguage _language;', '  QString _localeName;', '};', '');
  header.push(`// ${sorted.length} keys.`, `inline constexpr int appLocalizationsKeyCount = ${sorted.length};`, '');
  header.push('// The catalogue of one language.', 'const AppLocalizations& appLocalizationsFor(AppLanguage language);', '', '}  // namespace lw');

  const src = [];
  src.push('// Generated from backend/l10n/*.json by tools/generate_localizations.mjs. Do not edit.');
  src.push('#include "backend/l10n/app_localizations.h"', '', 'namespace lw {', '');
  src.push('AppLocalizations::AppLocalizations(AppLanguage language)', '    : _language(language), _localeName(appLanguageCode(language)) {}', '');
  for (const lang of LANGUAGES) {
    const cls = `AppLocalizations${CLASS_SUFFIX[lang]}`;
    src.push(`class ${cls} final : public AppLocalizations {`, ' public:', `  ${cls}() : AppLocalizations(AppLanguage::${lang}) {}`);
    for (const k of sorted) src.push(`  QString ${k.key}(${signature(k.resolved.entry)}) const override;`);
    src.push('};', '');
    for (const k of sorted) {
      src.push(`QString ${cls}::${k.key}(${signature(k.resolved.entry)}) const {`);
      src.push(...methodBody(lang, k));
      src.push('}', '');
    }
  }
  src.push('const AppLocalizations& appLocalizationsFor(AppLanguage language) {');
  for (const lang of LANGUAGES) src.push(`  static const AppLocalizations${CLASS_SUFFIX[lang]} ${lang};`);
  src.push('  switch (language) {');
  for (const lang of LANGUAGES) src.push(`    case AppLanguage::${lang}:`, `      return ${lang};`);
  src.push('  }', '  return en;', '}', '', '}  // namespace lw');

  // The index for tests: every key, its parameters, every raw text, and a call by name.
  const ih = [];
  ih.push('// Generated from backend/l10n/*.json by tools/generate_localizations.mjs. Do not edit.');
  ih.push('#pragma once', '', '#include <QString>', '#include <QStringList>', '#include <QVariantList>', '#include <optional>', '', '#include "backend/l10n/app_localizations.h"', '');
  ih.push('namespace lw::l10n_index {', '');
  ih.push('struct KeyInfo {', '  QString key;', '  QString area;', '  QStringList params;      // "name:int" or "name:text", in call order', '  QStringList pluralCounts;', '  QString sameAs;', '};');
  ih.push('struct RawText {', '  QString key;', '  QString language;', '  QString form;  // "" for a plain text, a category, "text" or "<count>.<category>"', '  QString text;', '};', '');
  ih.push('const QList<KeyInfo>& keys();', 'const QList<RawText>& rawTexts();');
  ih.push('// Calls the member named key with args (ints as qint64, texts as QString); nullopt for an');
  ih.push('// unknown key or a wrong number of arguments.');
  ih.push('std::optional<QString> call(const AppLocalizations& l10n, const QString& key, const QVariantList& args);', '', '}  // namespace lw::l10n_index');

  const is = [];
  is.push('// Generated from backend/l10n/*.json by tools/generate_localizations.mjs. Do not edit.');
  is.push('#include "backend/l10n/app_localizations_index.h"', '', '#include <QHash>', '', 'namespace lw::l10n_index {', '');
  // Plain tables of string literals, turned into Qt values at first use: a braced list of
  // thousands of QString values would take the compiler minutes.
  is.push('namespace {', '', 'struct KeyRow {', '  const char16_t* key;', '  const char16_t* area;', '  const char16_t* params;  // joined by "|"', '  const char16_t* plural;  // joined by "|"', '  const char16_t* sameAs;', '};', '');
  is.push('const KeyRow kKeyRows[] = {');
  for (const k of sorted) {
    const e = k.resolved.entry;
    const ps = Object.entries(e.params ?? {}).map(([p, t]) => `${p}:${t}`).join('|');
    const plural = e.plural === undefined ? [] : (Array.isArray(e.plural) ? e.plural : [e.plural]);
    is.push(`  {${cppString(k.key)}, ${cppString(k.file.replace(/\.json$/, ''))}, ${cppString(ps)}, ${cppString(plural.join('|'))}, ${k.entry.sameAs ? cppString(k.entry.sameAs) : 'nullptr'}},`);
  }
  is.push('};', '');
  is.push('struct RawRow {', '  const char16_t* key;', '  const char16_t* language;', '  const char16_t* form;', '  const char16_t* text;', '};', '');
  is.push('const RawRow kRawRows[] = {');
  for (const k of sorted) for (const lang of LANGUAGES) for (const [f, t] of rawTexts(lang, k)) is.push(`  {${cppString(k.key)}, ${cppString(lang)}, ${cppString(f)}, ${cppString(t)}},`);
  is.push('};', '');
  is.push('using CallFn = QString (*)(const AppLocalizations&, const QVariantList&);', 'struct CallRow {', '  const char16_t* key;', '  int arity;', '  CallFn call;', '};', '');
  is.push('const CallRow kCallRows[] = {');
  for (const k of sorted) {
    const ps = Object.entries(k.resolved.entry.params ?? {});
    const args = ps.map(([, t], i) => (t === 'int' ? `a.at(${i}).toLongLong()` : `a.at(${i}).toString()`)).join(', ');
    is.push(`  {${cppString(k.key)}, ${ps.length}, [](const AppLocalizations& l, const QVariantList& a) -> QString { ${ps.length ? '' : '(void)a; '}return l.${k.key}(${args}); }},`);
  }
  is.push('};', '');
  is.push('QString text(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }');
  is.push('QStringList list(const char16_t* s) {', '  const QString joined = text(s);', '  return joined.isEmpty() ? QStringList() : joined.split(u\'|\');', '}', '', '}  // namespace', '');
  is.push('const QList<KeyInfo>& keys() {', '  static const QList<KeyInfo> all = [] {', '    QList<KeyInfo> out;', '    for (const KeyRow& r : kKeyRows)');
  is.push('      out.append({text(r.key), text(r.area), list(r.params), list(r.plural), text(r.sameAs)});', '    return out;', '  }();', '  return all;', '}', '');
  is.push('const QList<RawText>& rawTexts() {', '  static const QList<RawText> all = [] {', '    QList<RawText> out;', '    for (const RawRow& r : kRawRows)');
  is.push('      out.append({text(r.key), text(r.language), text(r.form), text(r.text)});', '    return out;', '  }();', '  return all;', '}', '');
  is.push('std::optional<QString> call(const AppLocalizations& l10n, const QString& key, const QVariantList& args) {');
  is.push('  static const QHash<QString, const CallRow*> calls = [] {', '    QHash<QString, const CallRow*> out;', '    for (const CallRow& r : kCallRows) out.insert(text(r.key), &r);', '    return out;', '  }();');
  is.push('  const CallRow* row = calls.value(key);', '  if (!row || row->arity != args.size()) return std::nullopt;');
  is.push('  return row->call(l10n, args);', '}', '', '}  // namespace lw::l10n_index');

  fs.mkdirSync(outDir, { recursive: true });
  const write = (name, lines) => {
    const file = path.join(outDir, name);
    const text = lines.join('\n') + '\n';
    if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text) fs.writeFileSync(file, text);
    else fs.utimesSync(file, new Date(), new Date());
  };
  write('app_localizations.h', header);
  write('app_localizations.cpp', src);
  write('app_localizations_index.h', ih);
  write('app_localizations_index.cpp', is);
}

const argv = process.argv.slice(2);
const outAt = argv.indexOf('--out');
if (outAt < 0 || outAt + 1 >= argv.length) {
  console.error('usage: generate_localizations.mjs --out <dir> <catalogue.json>...');
  process.exit(2);
}
const outDir = argv[outAt + 1];
const files = argv.filter((_, i) => i !== outAt && i !== outAt + 1);
if (!files.length) { console.error('generate_localizations: no catalogues given'); process.exit(2); }
const keys = readCatalogues(files);
if (errors.length) {
  for (const e of errors) console.error(`generate_localizations: ${e}`);
  console.error(`generate_localizations: ${errors.length} fault(s) in the catalogues`);
  process.exit(1);
}
generate(keys, outDir);
