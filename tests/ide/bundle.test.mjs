// The packaged extension carries nexal-dap and every shared library it needs beyond the base
// system, found through $ORIGIN run paths: nothing the adapter needs may resolve to a library of
// this machine that another machine may lack.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const vsix = process.env.NEXAL_VSIX;
const python = process.env.NEXAL_PYTHON || '/usr/bin/python3';

// What every Linux x64 machine has: the C library's own objects, the C++ runtime and libgcc.
const BASE_SYSTEM = /^(linux-vdso\.so|ld-linux-x86-64\.so|libc\.so|libm\.so|libmvec\.so|libpthread\.so|libdl\.so|librt\.so|libresolv\.so|libutil\.so|libanl\.so|libstdc\+\+\.so|libgcc_s\.so)/;

let adapterDir;
let adapter;
let libs;

function run(command, args, options = {}) {
    const result = spawnSync(command, args, { encoding: 'utf8', ...options });
    assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
    return result.stdout;
}

before(() => {
    assert.ok(vsix && fs.existsSync(vsix), `NEXAL_VSIX is not a file: ${vsix}`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-vsix-'));
    run(python, ['-m', 'zipfile', '-e', vsix, dir]);
    adapterDir = path.join(dir, 'extension', 'adapter');
    adapter = path.join(adapterDir, 'nexal-dap');
    // Zip keeps no mode bits here; the editor sets them the same way when it installs.
    fs.chmodSync(adapter, 0o755);
    libs = fs.readdirSync(path.join(adapterDir, 'lib')).map((f) => path.join(adapterDir, 'lib', f));
});

function dynamicSection(file) {
    const out = run('readelf', ['-d', '-W', file]);
    const needed = [...out.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
    const runpath = (out.match(/\(RUNPATH\)\s+Library runpath: \[([^\]]+)\]/) || [])[1];
    const rpath = (out.match(/\(RPATH\)\s+Library rpath: \[([^\]]+)\]/) || [])[1];
    return { needed, runpath, rpath };
}

test('the package holds the adapter, its libraries and their licences', () => {
    assert.ok(fs.statSync(adapter).size > 0);
    assert.ok(libs.some((l) => path.basename(l) === 'libQt5Core.so.5'), libs.join(' '));
    const licences = fs.readdirSync(path.join(adapterDir, 'licenses'));
    assert.ok(licences.includes('libqt5core5a.copyright'), licences.join(' '));
    const manifest = fs.readFileSync(path.join(path.dirname(path.dirname(adapterDir)),
        'extension.vsixmanifest'), 'utf8');
    assert.match(manifest, /TargetPlatform="linux-x64"/);
});

test('every library the adapter needs is in the bundle or the base system (readelf)', () => {
    const bundled = new Set(libs.map((l) => path.basename(l)));
    for (const file of [adapter, ...libs]) {
        const { needed, runpath, rpath } = dynamicSection(file);
        const name = path.relative(adapterDir, file);
        assert.equal(runpath, file === adapter ? '$ORIGIN/lib' : '$ORIGIN', `${name}: run path`);
        assert.equal(rpath, undefined, `${name}: an RPATH would hide the run path`);
        const outside = needed.filter((lib) => !bundled.has(lib) && !BASE_SYSTEM.test(lib));
        assert.deepEqual(outside, [], `${name} needs libraries that are neither bundled nor base`);
    }
});

test('every library resolves inside the bundle or to the base system (ldd)', () => {
    const env = { ...process.env };
    delete env.LD_LIBRARY_PATH;
    delete env.LD_PRELOAD;
    for (const file of [adapter, ...libs]) {
        const out = run('ldd', [file], { env });
        const name = path.relative(adapterDir, file);
        for (const line of out.split('\n')) {
            const m = line.match(/^\s*(\S+) => (.*?)(?: \(0x[0-9a-f]+\))?$/);
            if (!m) continue;
            const [, soname, where] = m;
            assert.notEqual(where, 'not found', `${name}: ${soname} not found`);
            const inside = path.resolve(where).startsWith(path.join(adapterDir, 'lib') + path.sep);
            assert.ok(inside || BASE_SYSTEM.test(soname), `${name}: ${soname} resolves outside the bundle: ${where}`);
        }
    }
});

test('the bundled adapter starts, answers initialize and loads no library from outside', () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-vsix-home-'));
    const trace = path.join(home, 'openat.trace');
    const body = JSON.stringify({ seq: 1, type: 'request', command: 'initialize',
        arguments: { adapterID: 'nexal', linesStartAt1: true, columnsStartAt1: true } });
    const input = `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    const env = { PATH: '/usr/bin:/bin', HOME: home };
    // strace sees what the dynamic loader and dlopen open (Qt's plugins, OpenSSL's modules).
    const result = spawnSync('strace', ['-f', '-qq', '-e', 'trace=openat,open', '-o', trace, adapter],
        { input, env, encoding: 'utf8', timeout: 30000 });
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stdout, /"command":"initialize"/);
    assert.match(result.stdout, /"success":true/);
    assert.match(result.stdout, /"supportsConfigurationDoneRequest":true/);
    const opened = [...fs.readFileSync(trace, 'utf8').matchAll(/open(?:at)?\((?:AT_FDCWD, )?"([^"]+)".*= \d+$/gm)]
        .map((m) => m[1]).filter((f) => /\.so(\.[0-9.]+)?$/.test(f));
    assert.ok(opened.some((f) => f.startsWith(path.join(adapterDir, 'lib'))), opened.join('\n'));
    const outside = opened.filter((f) => !path.resolve(f).startsWith(path.join(adapterDir, 'lib') + path.sep) &&
        !BASE_SYSTEM.test(path.basename(f)));
    assert.deepEqual(outside, [], 'libraries loaded from outside the bundle');
});
