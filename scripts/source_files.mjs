// The C++ sources of the tree for the checks beside the build (check_layering.mjs,
// check_rules.mjs): every .h and .cpp below a folder, build folders, third_party, node_modules
// and hidden folders left out.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

export function sourceFiles(dir, out = []) {
  for (const name of readdirSync(dir)) {
    if (name.startsWith('.') || name === 'build' || name.startsWith('build-') || name === 'third_party' ||
        name === 'node_modules') continue;
    const path = join(dir, name);
    const st = statSync(path);
    if (st.isDirectory()) sourceFiles(path, out);
    else if (/\.(h|cpp)$/.test(name)) out.push(path);
  }
  return out;
}
