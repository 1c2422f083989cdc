// Runs a WebAssembly module under Node's own WASI (node:wasi, preview 1), as a WASI runtime runs
// a command: with the arguments after the module's name, the environment and the three standard
// streams of this process, and no directory at all. Its exit status is the module's.
//
//   node cmake/wasi-run.mjs MODULE [ARGUMENT...]
//
// Works with the Node of Debian 12 (18) and later.
import { readFile } from 'node:fs/promises';

// Node says on stderr that its WASI is experimental, which the module's stderr, this process's,
// must not hold. Its warnings are printed by a listener of its own, taken off before node:wasi
// is loaded: a static import would load it first.
process.removeAllListeners('warning');
const { WASI } = await import('node:wasi');

const [module, ...args] = process.argv.slice(2);
if (module === undefined) {
    process.stderr.write('usage: node wasi-run.mjs MODULE [ARGUMENT...]\n');
    process.exit(2);
}
// returnOnExit: the module's proc_exit returns its status here instead of ending Node at once.
const wasi = new WASI({ version: 'preview1', args: [module, ...args], env: process.env,
                        returnOnExit: true });
const instance = await WebAssembly.instantiate(await WebAssembly.compile(await readFile(module)),
                                               { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
