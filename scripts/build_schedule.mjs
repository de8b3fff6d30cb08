#!/usr/bin/env node
// What a finished Ninja build took, and what its graph allows: reads <build>/.ninja_log (the
// start and end of every job of the last run) and <build>/build.ninja (which job needs which
// file) and prints
//   wall      the wall time of the run (first start to last end)
//   longest   the longest single job and its output
//   sum       the sum of the job times (what one core would take)
//   critical  the longest chain of dependent jobs (no number of cores builds faster)
//   at N      the wall time of a list schedule of the same jobs over the graph on N cores
// Usage: build_schedule.mjs [--log <file>] [--times <file>] <build dir> [N...]
//   N defaults to 2 and 15. --log reads the run from a copy of the build's .ninja_log (a later
//   run appends to it); --times takes each job's time from another build's .ninja_log where it
//   names the same output, so two graphs can be scheduled with the same job times (a job it does
//   not name keeps the time of --log).
//
// The schedule starts, whenever a core is free, the ready job with the longest chain of jobs
// still behind it (critical path first), each taking the time the log gives it. A job the log
// does not hold (phony targets, edges that did not run) takes no time and no core. Time a job
// spent waiting for a core in the measured run is in its logged time too, so the figures are only
// as steady as the machine was; compare runs of the same machine. The log should hold one build:
// take it from a cold build in a fresh build folder (an earlier run in the same log is left out,
// and named).
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname, isAbsolute } from 'node:path';

const args = process.argv.slice(2);
const options = {};
while (args[0] === '--log' || args[0] === '--times') {
  const flag = args.shift();
  options[flag.slice(2)] = args.shift();
}
if (args.length < 1 || args[0] === '--help') {
  console.error('usage: build_schedule.mjs [--log <file>] [--times <file>] <build dir> [jobs...]');
  process.exit(2);
}
const buildDir = args[0];
const coreCounts = args.length > 1 ? args.slice(1).map(Number) : [2, 15];
if (coreCounts.some((n) => !Number.isInteger(n) || n < 1)) {
  console.error('build_schedule: a number of jobs must be a whole number of at least 1');
  process.exit(2);
}

// --- .ninja_log (v5: start end mtime output hash, times in ms from the start of the run) ---
function readLog(path, workdir) {
  const lines = readFileSync(path, 'utf8').split('\n');
  if (!/^# ninja log v[56]/.test(lines[0] ?? '')) throw new Error(`${path}: not a ninja log v5`);
  const entries = [];
  for (const line of lines.slice(1)) {
    if (!line.trim()) continue;
    const [start, end, , output] = line.split('\t');
    entries.push({ start: Number(start), end: Number(end), output: normalise(output, workdir) });
  }
  // Ninja appends each job when it ends, so within one run the end times never fall; a fall
  // starts a later run. Only the last run is measured.
  let runStart = 0;
  let runs = 1;
  for (let i = 1; i < entries.length; i++) {
    if (entries[i].end < entries[i - 1].end) {
      runStart = i;
      runs++;
    }
  }
  const byOutput = new Map();
  for (const e of entries.slice(runStart)) byOutput.set(e.output, e);
  return { byOutput, runs };
}

// --- build.ninja: the edges, their outputs and everything they wait for ---
function unescapeSplit(text, vars) {
  // Splits on unescaped spaces; "$ " "$:" "$$" are literals, "$name"/"${name}" variables.
  const tokens = [];
  let cur = '';
  let any = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '$') {
      const n = text[i + 1];
      if (n === ' ' || n === ':' || n === '$') { cur += n; i++; any = true; continue; }
      if (n === '{') {
        const close = text.indexOf('}', i);
        cur += vars.get(text.slice(i + 2, close)) ?? '';
        i = close;
        any = true;
        continue;
      }
      const m = /^[A-Za-z0-9_-]+/.exec(text.slice(i + 1));
      if (m) { cur += vars.get(m[0]) ?? ''; i += m[0].length; any = true; continue; }
      continue;
    }
    if (c === ' ') {
      if (any) tokens.push(cur);
      cur = '';
      any = false;
      continue;
    }
    cur += c;
    any = true;
  }
  if (any) tokens.push(cur);
  return tokens;
}

function splitColon(text) {
  // The first ':' not escaped by '$' ends the outputs.
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '$') { i++; continue; }
    if (text[i] === ':') return [text.slice(0, i), text.slice(i + 1)];
  }
  throw new Error(`build line without ':': ${text}`);
}

function readGraph(path, vars = new Map(), edges = []) {
  const raw = readFileSync(path, 'utf8').split('\n');
  const lines = [];
  for (let i = 0; i < raw.length; i++) {
    let line = raw[i];
    while (line.endsWith('$') && !line.endsWith('$$') && i + 1 < raw.length) {
      line = line.slice(0, -1) + raw[++i].replace(/^\s+/, '');
    }
    lines.push(line);
  }
  for (const line of lines) {
    if (!line || line.startsWith('#') || /^\s/.test(line)) continue;
    let m;
    if ((m = /^(include|subninja)\s+(.*)$/.exec(line))) {
      const file = unescapeSplit(m[2], vars)[0];
      readGraph(isAbsolute(file) ? file : join(buildDir, file), vars, edges);
    } else if ((m = /^build\s+(.*)$/.exec(line))) {
      const [outText, inText] = splitColon(m[1]);
      const outputs = unescapeSplit(outText, vars).filter((t) => t !== '|');
      const [rule, ...inputs] = unescapeSplit(inText, vars);
      edges.push({ outputs, rule, inputs: inputs.filter((t) => t !== '|' && t !== '||' && t !== '|@') });
    } else if ((m = /^([A-Za-z0-9_.-]+)\s*=\s*(.*)$/.exec(line))) {
      vars.set(m[1], unescapeSplit(m[2], vars).join(' '));
    }
  }
  return edges;
}

// The log names outputs as build.ninja spells them; the workdir prefix CMake puts on some
// byproducts is taken off both.
function normalise(p, workdir) {
  return workdir && p.startsWith(workdir) ? p.slice(workdir.length) : p;
}

const logPath = options.log ?? join(buildDir, '.ninja_log');
const ninjaPath = join(buildDir, 'build.ninja');
for (const p of [logPath, ninjaPath, ...(options.times ? [options.times] : [])]) {
  if (!existsSync(p)) {
    console.error(`build_schedule: ${p} is missing (run it on a finished Ninja build)`);
    process.exit(2);
  }
}
const vars = new Map();
const edges = readGraph(ninjaPath, vars);
const workdir = vars.get('cmake_ninja_workdir') ?? '';
const { byOutput, runs } = readLog(logPath, workdir);
// Job times from another build: its outputs are relative to its own build folder.
let otherTimes = null;
if (options.times) {
  const other = readLog(options.times, null);
  otherTimes = new Map();
  for (const [output, e] of other.byOutput) {
    otherTimes.set(output.replace(/^\/.*?\/(CMakeFiles\/cmake\.verify_globs)$/, '$1'), e.end - e.start);
  }
}

const producer = new Map();
edges.forEach((e, i) => {
  e.outputs = e.outputs.map((o) => normalise(o, workdir));
  e.inputs = e.inputs.map((o) => normalise(o, workdir));
  for (const o of e.outputs) producer.set(o, i);
  e.duration = 0;
  e.logged = false;
  for (const o of e.outputs) {
    const entry = byOutput.get(o);
    if (entry) {
      const time = otherTimes?.has(o) ? otherTimes.get(o) : entry.end - entry.start;
      e.duration = Math.max(e.duration, time);
      e.logged = true;
    }
  }
});
const deps = edges.map((e) => {
  const set = new Set();
  for (const input of e.inputs) {
    const p = producer.get(input);
    if (p !== undefined) set.add(p);
  }
  return [...set];
});

// The run as measured: one job per edge (an edge with several outputs has a log line for each),
// and a logged output that no edge names (the graph changed since) as a job of its own.
let first = Infinity;
let last = 0;
let sum = 0;
let jobs = 0;
let longest = { time: 0, output: '' };
const counted = new Set();
const count = (time, output) => {
  jobs++;
  sum += time;
  if (time > longest.time) longest = { time, output };
};
for (const e of edges) {
  if (!e.logged) continue;
  count(e.duration, e.outputs.find((o) => byOutput.has(o)));
  for (const o of e.outputs) counted.add(o);
}
for (const [output, e] of byOutput) {
  first = Math.min(first, e.start);
  last = Math.max(last, e.end);
  if (!counted.has(output)) count(e.end - e.start, output);
}

// The longest chain behind each edge (its own time included), edges in dependency order.
const order = [];
const state = new Array(edges.length).fill(0); // 0 new, 1 on the stack, 2 done
for (let root = 0; root < edges.length; root++) {
  if (state[root]) continue;
  const stack = [[root, 0]];
  state[root] = 1;
  while (stack.length) {
    const top = stack[stack.length - 1];
    const [i, k] = top;
    if (k < deps[i].length) {
      top[1]++;
      const d = deps[i][k];
      if (state[d] === 1) throw new Error(`dependency cycle through ${edges[d].outputs[0]}`);
      if (state[d] === 0) {
        state[d] = 1;
        stack.push([d, 0]);
      }
    } else {
      state[i] = 2;
      order.push(i);
      stack.pop();
    }
  }
}
const dependants = edges.map(() => []);
deps.forEach((ds, i) => ds.forEach((d) => dependants[d].push(i)));
const tail = new Array(edges.length).fill(0);
for (let k = order.length - 1; k >= 0; k--) {
  const i = order[k];
  let behind = 0;
  for (const j of dependants[i]) behind = Math.max(behind, tail[j]);
  tail[i] = edges[i].duration + behind;
}
const head = new Array(edges.length).fill(0);
let critical = 0;
for (const i of order) {
  let before = 0;
  for (const d of deps[i]) before = Math.max(before, head[d]);
  head[i] = before + edges[i].duration;
  critical = Math.max(critical, head[i]);
}

// A binary heap keyed by a comparison.
class Heap {
  constructor(less) { this.items = []; this.less = less; }
  get size() { return this.items.length; }
  push(x) {
    const a = this.items;
    a.push(x);
    let i = a.length - 1;
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (!this.less(a[i], a[p])) break;
      [a[i], a[p]] = [a[p], a[i]];
      i = p;
    }
  }
  pop() {
    const a = this.items;
    const top = a[0];
    const lastItem = a.pop();
    if (a.length) {
      a[0] = lastItem;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && this.less(a[l], a[m])) m = l;
        if (r < a.length && this.less(a[r], a[m])) m = r;
        if (m === i) break;
        [a[i], a[m]] = [a[m], a[i]];
        i = m;
      }
    }
    return top;
  }
}

function schedule(cores) {
  const waiting = deps.map((ds) => ds.length);
  const ready = new Heap((a, b) => tail[a] > tail[b] || (tail[a] === tail[b] && a < b));
  const running = new Heap((a, b) => a.end < b.end);
  edges.forEach((_, i) => { if (waiting[i] === 0) ready.push(i); });
  let now = 0;
  let done = 0;
  const finish = (i) => {
    done++;
    for (const j of dependants[i]) if (--waiting[j] === 0) ready.push(j);
  };
  while (done < edges.length) {
    // Jobs that take no time finish at once and free what waits on them.
    let progressed = true;
    while (progressed) {
      progressed = false;
      while (ready.size && running.size < cores) {
        const i = ready.pop();
        if (edges[i].duration === 0) { finish(i); progressed = true; continue; }
        running.push({ i, end: now + edges[i].duration });
      }
      if (ready.size && running.size >= cores) break;
    }
    if (done >= edges.length) break;
    if (!running.size) {
      if (ready.size) continue;
      throw new Error('schedule stalled: a job waits for one that never finishes');
    }
    const next = running.pop();
    now = next.end;
    finish(next.i);
    while (running.size && running.items[0].end === now) finish(running.pop().i);
  }
  return now;
}

const s = (ms) => `${(ms / 1000).toFixed(1)} s`;
if (runs > 1) console.log(`build_schedule: the log holds ${runs} runs; only the last is measured`);
if (options.times) console.log(`job times from ${options.times} where it names the output`);
console.log(`jobs      ${jobs}`);
console.log(`wall      ${s(last - first)}`);
console.log(`longest   ${s(longest.time)}  ${longest.output}`);
console.log(`sum       ${s(sum)}`);
console.log(`critical  ${s(critical)}`);
for (const n of coreCounts) console.log(`at ${String(n).padEnd(6)} ${s(schedule(n))}`);
