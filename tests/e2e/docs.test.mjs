// The user's guide against what it describes: the launch arguments the decoder reads, the
// settings --help lists, and links that lead somewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { adapter } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

// The text of the README's section under heading (one of its lines), up to the next heading of
// the same or a higher level.
function section(text, heading) {
    const lines = text.split('\n');
    const start = lines.indexOf(heading);
    assert.ok(start >= 0, `no heading "${heading}"`);
    const level = heading.match(/^#+/)[0].length;
    let end = start + 1;
    while (end < lines.length && !(lines[end].match(/^(#+) /)?.[1].length <= level)) end += 1;
    return lines.slice(start + 1, end).join('\n');
}

// The first cells of a section's table rows, less the header.
function firstCells(text) {
    return [...text.matchAll(/^\| ([^|]+) \|/gm)].map((m) => m[1]).filter((c) => !/^-+$|^(key|variable)$/.test(c));
}

test("the README's launch arguments list every key the decoder reads", () => {
    const decoder = fs.readFileSync(path.join(root, 'src/adapter/dap/decoder.cpp'), 'utf8');
    const body = decoder.match(/void Read\([^)]*LaunchRequestArguments[^)]*\) \{([\s\S]*?)\n\}/)[1];
    const keys = [...body.matchAll(/"([A-Za-z_]+)"/g)].map((m) => m[1]);
    assert.ok(keys.length >= 20, keys.join(' '));
    const table = section(readme, '### Launch arguments');
    for (const key of keys) assert.match(table, new RegExp(`^\\| \`${key}\` \\|`, 'm'), key);
});

test("the README's settings are those nexal-dap --help lists", () => {
    const help = spawnSync(adapter, ['--help'], { encoding: 'utf8', timeout: 60000 });
    assert.equal(help.status, 0, help.stderr);
    const settings = help.stdout.split('\nSettings')[1].split('\n\n')[0];
    const names = (text) => new Set([...text.matchAll(/\b(?:NEXAL_[A-Z0-9_]+|HOME|TMPDIR|LANGUAGE|LC_ALL|LC_MESSAGES|LANG)\b/g)]
        .map((m) => m[0]));
    const listed = names(settings);
    const documented = names(firstCells(section(readme, "### The adapter's settings")).join(' '));
    assert.ok(listed.has('NEXAL_SERVER_FILES') && listed.has('TMPDIR'), [...listed].join(' '));
    assert.deepEqual([...documented].sort(), [...listed].sort());
});

// GitHub's anchor of a heading: lower case, punctuation other than - and _ dropped, blanks as -.
function anchor(heading) {
    return heading.trim().toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').replace(/\s/g, '-');
}

function anchorsOf(text) {
    const seen = new Map();
    const anchors = new Set();
    let fenced = false;
    for (const line of text.split('\n')) {
        if (line.startsWith('```')) fenced = !fenced;
        const heading = !fenced && line.match(/^#+ (.*)$/);
        if (!heading) continue;
        const base = anchor(heading[1]);
        const n = seen.get(base) ?? 0;
        seen.set(base, n + 1);
        anchors.add(n === 0 ? base : `${base}-${n}`);
    }
    return anchors;
}

test('every link of the README and docs/ leads to a file and heading that exist', () => {
    const files = ['README.md', 'editors/vscode/README.md',
        ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];
    const broken = [];
    let links = 0;
    for (const file of files) {
        const text = fs.readFileSync(path.join(root, file), 'utf8').replace(/^```[\s\S]*?^```/gm, '');
        for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
            if (/^[a-z]+:/.test(target)) continue;
            links += 1;
            const [name, hash] = target.split('#');
            const resolved = name === '' ? path.join(root, file) : path.resolve(path.dirname(path.join(root, file)), name);
            if (!fs.existsSync(resolved)) {
                broken.push(`${file}: ${target} (no file)`);
            } else if (hash !== undefined && !anchorsOf(fs.readFileSync(resolved, 'utf8')).has(hash)) {
                broken.push(`${file}: ${target} (no heading)`);
            }
        }
    }
    assert.ok(links >= 30, `only ${links} links found`);
    assert.deepEqual(broken, []);
});
