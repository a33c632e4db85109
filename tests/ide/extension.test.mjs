// The extension's own logic, outside VS Code: its launch schema against the arguments the adapter
// reads, the token a launch gets, the adapter's command line and environment, the notifications
// it shows and where, the token making of "Nexal: Add Server…" and the runs of "Nexal: Import
// Recorded Run…".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { activated } from './vscode-stub.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const extension = path.join(root, 'editors/vscode');
const require = createRequire(import.meta.url);
const manifest = JSON.parse(fs.readFileSync(path.join(extension, 'package.json'), 'utf8'));
const { EXTENSION_ATTRIBUTES, resolveLaunch } = require(path.join(extension, 'src/launch.js'));
const { SETTING_NAMES, adapterCommand, adapterEnvironment } = require(path.join(extension, 'src/adapter.js'));
const notifications = require(path.join(extension, 'src/notifications.js'));
const { BUILDS, TYPES, checks, makeTokenArguments, runMakeToken } = require(path.join(extension, 'src/servers.js'));
const recorded = require(path.join(extension, 'src/import.js'));

const TOKEN = 'c2VydmVy:bG9naW4=|ZXh0cmE=.c2lnbmF0dXJl';

// A stand-in adapter in dir: a shell script of the lines given.
function writeStub(dir, lines) {
    const stub = path.join(dir, 'nexal-dap');
    fs.writeFileSync(stub, ['#!/bin/sh', ...lines, ''].join('\n'));
    fs.chmodSync(stub, 0o755);
    return stub;
}

// The keys the adapter's launch decoder reads, taken from the decoder itself.
function adapterLaunchKeys() {
    const source = fs.readFileSync(path.join(root, 'src/adapter/dap/decoder.cpp'), 'utf8');
    const body = source.match(/\nvoid Read\([^)]*LaunchRequestArguments[^)]*\) \{\n([\s\S]*?)\n\}\n/);
    assert.ok(body, "the launch arguments' reader was not found in src/adapter/dap/decoder.cpp");
    const code = body[1].replace(/\/\/.*$/gm, '');
    return [...new Set([...code.matchAll(/"([^"\\]+)"/g)].map((m) => m[1]))].sort();
}

const debuggerContribution = manifest.contributes.debuggers.find((d) => d.type === 'nexal');
const launchSchema = debuggerContribution.configurationAttributes.launch.properties;

test('the launch schema describes every argument the adapter reads, and nothing else', () => {
    const keys = adapterLaunchKeys();
    // A sample of what the decoder is known to read: the parse found the real list.
    for (const key of ['program', 'token', 'ravlenBin', 'ravlenUrl', 'workspaceFolders', 'noDebug']) {
        assert.ok(keys.includes(key), `the decoder's keys lack ${key}: ${keys.join(', ')}`);
    }
    const described = Object.keys(launchSchema);
    assert.deepEqual(keys.filter((k) => !described.includes(k)), [],
        'arguments the adapter reads that the launch schema does not describe');
    assert.deepEqual(described.filter((k) => !keys.includes(k) && !EXTENSION_ATTRIBUTES.includes(k)), [],
        'launch attributes that neither the adapter nor the extension reads');
    for (const [key, schema] of Object.entries(launchSchema)) {
        assert.ok(['string', 'boolean', 'array'].includes(schema.type), `${key}: type`);
        assert.ok(schema.description || schema.markdownDescription, `${key}: description`);
        assert.ok('default' in schema, `${key}: default`);
        if (schema.type === 'array') assert.equal(schema.items.type, 'string', `${key}: items`);
    }
});

test('the ready-made configurations use only described attributes', () => {
    const bodies = [...debuggerContribution.initialConfigurations,
        ...debuggerContribution.configurationSnippets.map((s) => s.body)];
    assert.equal(debuggerContribution.configurationSnippets.length, 4);
    for (const body of bodies) {
        assert.equal(body.type, 'nexal');
        assert.equal(body.request, 'launch');
        for (const key of Object.keys(body)) {
            assert.ok(['type', 'request', 'name'].includes(key) || key in launchSchema, `${body.name}: ${key}`);
        }
    }
    const snippets = debuggerContribution.configurationSnippets.map((s) => s.body);
    assert.ok(snippets.some((b) => b.ravlenUrl && b.webNavigator), 'a web client snippet');
    assert.ok(snippets.some((b) => b.ORXReplayFile && !b.server), 'a replay snippet');
    assert.ok(snippets.some((b) => b.noDebug === true), 'a noDebug snippet');
});

test('Nexal sources are a language with breakpoints and highlighting', () => {
    const language = manifest.contributes.languages.find((l) => l.id === 'nexal');
    assert.ok(language.extensions.includes('.nxs'));
    assert.ok(manifest.contributes.breakpoints.some((b) => b.language === 'nexal'));
    assert.deepEqual(debuggerContribution.languages, ['nexal']);
    const grammar = JSON.parse(fs.readFileSync(path.join(extension,
        manifest.contributes.grammars.find((g) => g.language === 'nexal').path), 'utf8'));
    // Oniguruma's inline (?i) is JavaScript's i flag.
    const regex = (source) => new RegExp(source.replace(/^\(\?i\)/, ''), source.startsWith('(?i)') ? 'i' : '');
    const scopesOf = (text) => Object.values(grammar.repository).flatMap((group) => group.patterns)
        .filter((p) => regex(p.match || p.begin).test(text))
        .map((p) => p.name || Object.values(p.captures).map((c) => c.name).join(' '));
    const cases = [
        ['// the total', 'comment.line'], ['/* a block', 'comment.block'], ['"Pedido"', 'string.quoted'],
        ["'x'", 'string.quoted'], ['42', 'constant.numeric'], ['3.14', 'constant.numeric'],
        ['.T.', 'constant.language'], ['endif', 'keyword.control'], ['LOCAL', 'storage.modifier'],
        ['FUNCTION U_PEDIDOS()', 'entity.name.function'],
    ];
    for (const [text, scope] of cases) {
        assert.ok(scopesOf(text).some((s) => s.includes(scope)), `${text}: ${scopesOf(text).join(', ')}`);
    }
    assert.ok(!scopesOf('nTotal').some((s) => /keyword|storage|constant/.test(s)), 'a name is no keyword');
});

test('the token a launch gets', async () => {
    const secrets = { prod: TOKEN, bad: 'not a token' };
    const read = async (name) => secrets[name];
    const cases = [
        // [configuration, token or error text]
        [{ token: TOKEN }, { token: TOKEN }],
        [{ token: ` ${TOKEN}\n` }, { token: TOKEN }],
        [{ server: 'prod' }, { token: TOKEN }],
        [{ server: 'prod', token: TOKEN.replace('c2lnbmF0dXJl', 'b3RoZXI=') },
            { token: TOKEN.replace('c2lnbmF0dXJl', 'b3RoZXI=') }],
        [{}, { error: /no connection token/ }],
        [{ token: '' }, { error: /no connection token/ }],
        [{ token: '<the connection token of the server>' }, { error: /"token" .* is not a connection token/ }],
        [{ server: 'test' }, { error: /No server "test" was added/ }],
        [{ server: 'bad' }, { error: /stored for the server "bad" is not a connection token/ }],
        [{ ORXReplayFile: '/w/rec.orxreplay' }, { token: undefined }],
    ];
    for (const [config, expected] of cases) {
        const result = await resolveLaunch({ type: 'nexal', program: 'P', ...config }, read);
        const label = JSON.stringify(config);
        if (expected.error) {
            assert.match(result.error, expected.error, label);
            assert.equal(result.config, undefined, label);
        } else {
            assert.equal(result.error, undefined, label);
            assert.equal(result.config.token, expected.token, label);
            assert.equal(result.config.program, 'P', label);
            assert.ok(!('server' in result.config), `${label}: the adapter gets no "server"`);
        }
    }
    const failing = await resolveLaunch({ server: 'prod' }, async () => { throw new Error('locked'); });
    assert.match(failing.error, /could not be read: locked/);
});

test('the adapter\'s program, command line and environment', () => {
    const ext = '/ext';
    assert.deepEqual(adapterCommand({}, ext, '/ws'), { command: '/ext/adapter/nexal-dap', args: [] });
    assert.deepEqual(adapterCommand({ adapterPath: ' bin/dap ', logFile: 'log/dap.log' }, ext, '/ws'),
        { command: '/ws/bin/dap', args: ['--log-file=/ws/log/dap.log'] });
    assert.deepEqual(adapterCommand({ adapterPath: '/opt/dap', logFile: '/tmp/a b.log' }, ext, undefined),
        { command: '/opt/dap', args: ['--log-file=/tmp/a b.log'] });

    // Every setting the extension contributes reaches the adapter's start, but the one the
    // extension reads itself.
    const contributed = Object.keys(manifest.contributes.configuration.properties);
    assert.deepEqual([...SETTING_NAMES, notifications.SETTING].map((n) => `nexal.${n}`).sort(), contributed.sort());
    assert.deepEqual(adapterEnvironment({ tlsVerify: true, serverFiles: true, osCode: null, drives: {}, devices: {} }, '/ws'), {});
    assert.deepEqual(adapterEnvironment({
        tlsCaFile: 'certs/ca.pem', tlsVerify: false, serverFiles: false, osCode: 5, certStore: '/etc/stores',
        systemKeyFile: '/keys/system.pem', drives: { d: '/srv/data', '1': '/x', E: '' },
        devices: { com1: '/dev/ttyUSB0', LPT7: '/dev/lp7' },
    }, '/ws'), {
        NEXAL_TLS_CA_FILE: '/ws/certs/ca.pem', NEXAL_TLS_VERIFY: '0', NEXAL_SERVER_FILES: 'off', NEXAL_OS_CODE: '5',
        NEXAL_CERT_STORE: '/etc/stores', NEXAL_SYSTEM_KEY_FILE: '/keys/system.pem',
        NEXAL_DRIVE_D: '/srv/data', NEXAL_DEVICE_COM1: '/dev/ttyUSB0',
    });
    assert.deepEqual(adapterEnvironment({ osCode: 256 }, '/ws'), {});
    assert.deepEqual(adapterEnvironment({ osCode: 0 }, '/ws'), { NEXAL_OS_CODE: '0' });
});

test('notifications: which ZEK/log events are shown, and where each setting puts them', () => {
    const log = (body) => ({ type: 'event', event: 'ZEK/log', seq: 4, body });
    const info = log({ level: 'INFO', notify: true, message: 'Vendrake Server connected.' });
    const warn = log({ level: 'WARN', notify: true, message: 'w' });
    const error = log({ level: 'ERROR', notify: true, message: 'e' });
    const consoleText = log({ level: 'CONSOLE', notify: true, message: 'c' });
    // [message, { policy: place }]; a policy the setting does not know counts as the default.
    const cases = [
        [info, { all: 'message', warnings: 'status', none: 'status', bogus: 'status', undefined: 'status' }],
        [consoleText, { all: 'message', warnings: 'status', none: 'status' }],
        [warn, { all: 'message', warnings: 'message', none: 'status', bogus: 'message' }],
        [error, { all: 'message', warnings: 'message', none: 'status', undefined: 'message' }],
    ];
    const kinds = new Map([[info, 'information'], [consoleText, 'information'], [warn, 'warning'], [error, 'error']]);
    for (const [message, places] of cases) {
        for (const [policy, place] of Object.entries(places)) {
            const note = notifications.notificationOf(message, policy === 'undefined' ? undefined : policy);
            assert.deepEqual(note, { kind: kinds.get(message), text: message.body.message, place },
                `${message.body.level} under ${policy}`);
        }
    }
    // Not shown at all: the log's own lines, empty texts, other messages.
    for (const message of [log({ level: 'ERROR', notify: false, message: 'only the log' }),
        log({ level: 'INFO', notify: true, message: '' }),
        { type: 'event', event: 'output', body: { category: 'console', output: 'x' } },
        { type: 'response', command: 'launch', success: true }]) {
        assert.equal(notifications.notificationOf(message, 'all'), null, JSON.stringify(message));
    }
    // The setting offers the policies, the default among them.
    const setting = manifest.contributes.configuration.properties[`nexal.${notifications.SETTING}`];
    assert.deepEqual(setting.enum, notifications.POLICIES);
    assert.equal(setting.default, notifications.DEFAULT_POLICY);
    assert.equal(notifications.DEFAULT_POLICY, 'warnings');
});

test('Add Server: the types and builds it offers are the adapter\'s', () => {
    const source = fs.readFileSync(path.join(root, 'src/adapter/entry/build_version_map.cpp'), 'utf8');
    const known = [...source.matchAll(/\{"([^"]+)", "(\d{14})"\}/g)].map((m) => m[1]);
    assert.ok(known.length >= 2, 'the adapter\'s builds were not found in build_version_map.cpp');
    assert.deepEqual(BUILDS.map((b) => b.build).sort(), known.sort());
    // The first offered is the adapter's own default.
    const options = fs.readFileSync(path.join(root, 'src/adapter/entry/options.cpp'), 'utf8');
    const help = options.match(/\{"--build",[^}]*\(default ([^)]+)\)/);
    assert.ok(help, 'the help of --build was not found in options.cpp');
    assert.equal(BUILDS[0].build, help[1], 'the first build offered is the adapter\'s default');
    assert.deepEqual(TYPES.map((t) => t.type), [1, 2]);
    for (const item of [...BUILDS, ...TYPES]) assert.ok(item.description.length > 20, JSON.stringify(item));
});

test('Add Server: the adapter\'s --make-token command line and its outcomes', async () => {
    assert.deepEqual(makeTokenArguments({ address: 'srv', port: 4455, tls: true, type: 2,
        build: '7.00.131227A', name: 'Produção' }), ['--make-token', '--address', 'srv', '--port', '4455',
        '--tls', '--type', '2', '--build', '7.00.131227A', '--name', 'Produção']);
    assert.equal(checks.address('srv.example.com'), null);
    for (const bad of ['', 'a b', 'fe80::1']) assert.ok(checks.address(bad), bad);
    assert.equal(checks.port('4455'), null);
    for (const bad of ['0', '65536', '44a', '']) assert.ok(checks.port(bad), bad);
    assert.ok(checks.name('a:b'));
    assert.deepEqual(makeTokenArguments({ address: 'srv', port: 1 }),
        ['--make-token', '--address', 'srv', '--port', '1', '--type', '1']);

    // A stand-in adapter: prints what its first argument says, on the streams and with the
    // status the real one uses.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-make-token-'));
    const stub = writeStub(dir, [
        'case "$1" in',
        `  ok) echo '${TOKEN}' ;;`,
        '  usage) printf "nexal-dap: --port needs a number\\nTry \'nexal-dap --help\' for the options.\\n" >&2; exit 2 ;;',
        '  fail) echo "(0.1s) key_store.cpp:132 | User keys were not saved." >&2; exit 1 ;;',
        '  old) cat ;;',
        '  slow) exec sleep 5 ;;',
        'esac',
    ]);
    assert.equal(await runMakeToken(stub, ['ok'], process.env), TOKEN);
    await assert.rejects(runMakeToken(stub, ['usage'], process.env),
        /refused the server's values: nexal-dap: --port needs a number/);
    await assert.rejects(runMakeToken(stub, ['fail'], process.env),
        /No connection token could be made: .*User keys were not saved/);
    // An adapter without --make-token starts as a debug adapter: its input is closed, so it ends.
    await assert.rejects(runMakeToken(stub, ['old'], process.env), /gave no connection token/);
    await assert.rejects(runMakeToken(stub, ['slow'], process.env, 200), /did not make the token in time/);
    await assert.rejects(runMakeToken(path.join(dir, 'missing'), ['ok'], process.env), /could not be started/);
    fs.rmSync(dir, { recursive: true, force: true });
});

test('Add Server: a name added before is replaced only when the user says so', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-add-server-'));
    // A stand-in adapter whose token names the port it was made for, and counts its runs.
    const adapter = writeStub(dir, [
        `echo run >> ${dir}/runs`,
        'port=""; prev=""',
        'for a in "$@"; do [ "$prev" = --port ] && port="$a"; prev="$a"; done',
        'echo "c2VydmVy:bG9naW4=|ZXh0cmE=.P$port"',
    ]);
    const runsFile = path.join(dir, 'runs');
    const runs = () => (fs.existsSync(runsFile) ? fs.readFileSync(runsFile, 'utf8').split('\n').length - 1 : 0);
    const extensionModule = require(path.join(extension, 'src/extension.js'));
    const tokenFor = (port) => `c2VydmVy:bG9naW4=|ZXh0cmE=.P${port}`;
    // The six answers of a server at 10.0.0.5:5566 named " prod " (the name is trimmed).
    const six = ['10.0.0.5', '5566', 'Plain TCP', '1', BUILDS[0].build, ' prod '];
    const listed = (port) => [{ name: 'prod', address: '10.0.0.5', port, tls: false, type: 1, build: BUILDS[0].build }];
    const cases = [
        // A server "prod" at port 4455 is there unless new; then answer to the question, if any.
        { what: 'a new name', fresh: true, then: [], kept: 5566, asked: false, made: true },
        { what: 'a name taken, replaced', then: ['Replace'], kept: 5566, asked: true, made: true },
        { what: 'a name taken, cancelled', then: [undefined], kept: 4455, asked: true, made: false },
    ];
    for (const { what, fresh, then, kept, asked, made } of cases) {
        const secrets = new Map(fresh ? [] : [['nexal.server:prod', tokenFor(4455)]]);
        const globals = new Map(fresh ? [] : [['nexal.servers', listed(4455)]]);
        const before = runs();
        const vs = activated(extensionModule, { answers: [...six, ...then], settings: { adapterPath: adapter },
            secrets, globals });
        await vs.run('nexal.addServer');
        assert.deepEqual(vs.user.answers, [], `${what}: answers left`);
        const dialogs = vs.user.asked.filter((a) => a.kind === 'warning dialog');
        assert.equal(dialogs.length, asked ? 1 : 0, what);
        if (asked) {
            assert.match(dialogs[0].text, /a server named "prod" was added before, at 10\.0\.0\.5:4455\. Replace it/, what);
            assert.deepEqual(dialogs[0].items, ['Replace'], what);
        }
        assert.equal(runs() - before, made ? 1 : 0, `${what}: tokens made`);
        assert.equal(secrets.get('nexal.server:prod'), tokenFor(kept), what);
        assert.deepEqual(globals.get('nexal.servers'), listed(kept), what);
        assert.equal(vs.user.shown.some((m) => /server "prod" added/.test(m.text)), made, `${what}: said added`);
    }
    fs.rmSync(dir, { recursive: true, force: true });
});

// A stand-in adapter for the import: writes its command line, and the password file it was
// given, to files beside it; then does what its archive's name says.
function importStub(dir) {
    return writeStub(dir, [
        `printf '%s\\n' "$@" > ${dir}/argv`,
        'file=""; prev=""',
        'for a in "$@"; do [ "$prev" = --password-file ] && file="$a"; prev="$a"; done',
        `[ -n "$file" ] && { cat "$file" > ${dir}/password; stat -c %a "$file" > ${dir}/file-mode; ` +
            `stat -c %a "$(dirname "$file")" > ${dir}/folder-mode; }`,
        'case "$2" in',
        '  *locked*) [ -z "$file" ] && { echo "progress extract" >&2; echo "progress password" >&2; ' +
            'echo "Não foi possível abrir o arquivo"; exit 1; }',
        '     echo "progress read 0 4" >&2; echo "progress read 4 4" >&2; echo "progress index" >&2;',
        '     echo "replay import: 4 log lines of $2 imported in 0.1 s into /tmp/x/tmp.rpl" >&2; exit 0 ;;',
        '  *damaged*) echo "Não foi possível ler o arquivo do ORX Replay"; ' +
            'echo "replay import: the archive cannot be read (status -1)" >&2; exit 1 ;;',
        '  *slow*) trap "echo undone > ' + dir + '/undone; exit 1" TERM; echo "progress extract" >&2; ' +
            'while :; do sleep 0.05; done ;;',
        '  *crashed*) kill -SEGV $$ ;;',
        '  *stubborn*) trap "" TERM; echo "progress extract" >&2; while :; do sleep 0.05; done ;;',
        // A program of its own holds its output open: its kill never closes it.
        '  *held*) trap "" TERM; sleep 600 & echo $! > ' + dir + '/holder; echo "progress extract" >&2; ' +
            'while :; do sleep 0.05; done ;;',
        'esac',
    ]);
}

// A token as VS Code's withProgress hands one over, cancelled by the test.
function cancellation() {
    const listeners = [];
    return {
        isCancellationRequested: false,
        onCancellationRequested(listener) {
            listeners.push(listener);
            return { dispose() {} };
        },
        cancel() {
            this.isCancellationRequested = true;
            for (const l of listeners) l();
        },
    };
}

test('Import Recorded Run: the password goes in a private file, never on the command line', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-import-cmd-'));
    const stub = importStub(dir);
    const password = 'segredo -p --password=x';
    const archive = path.join(dir, 'locked run.orxreplay');

    // First without a password: the adapter says it needs one.
    const steps = [];
    let result = await recorded.runImport(stub, recorded.importArguments(archive), { onProgress: (p) => steps.push(p) });
    assert.equal(result.outcome, 'password', JSON.stringify(result));
    assert.deepEqual(steps, [{ step: 'extract' }], 'the password line is no progress step');
    assert.deepEqual(fs.readFileSync(path.join(dir, 'argv'), 'utf8').split('\n').filter(Boolean),
        ['--importORXReplay', archive, '--progress']);

    // Then with it, through a file of its own.
    const file = recorded.writePasswordFile(password, dir);
    steps.length = 0;
    try {
        result = await recorded.runImport(stub, recorded.importArguments(archive, file.file),
            { onProgress: (p) => steps.push(p) });
    } finally {
        file.dispose();
    }
    assert.equal(result.outcome, 'imported', JSON.stringify(result));
    assert.equal(result.summary, `4 log lines of ${archive} imported in 0.1 s into /tmp/x/tmp.rpl`);
    const argv = fs.readFileSync(path.join(dir, 'argv'), 'utf8');
    assert.ok(!argv.includes('segredo'), `the password is on the command line: ${argv}`);
    assert.deepEqual(argv.split('\n').filter(Boolean), ['--importORXReplay', archive, '--progress', '--password-file', file.file]);
    assert.equal(fs.readFileSync(path.join(dir, 'password'), 'utf8'), `${password}\n`);
    assert.equal(fs.readFileSync(path.join(dir, 'file-mode'), 'utf8').trim(), '600');
    assert.equal(fs.readFileSync(path.join(dir, 'folder-mode'), 'utf8').trim(), '700');
    assert.ok(!fs.existsSync(path.dirname(file.file)), 'the password\'s folder stays after the import');
    assert.deepEqual(steps.map(recorded.percentOf), [0, 90, 90]);
    fs.rmSync(dir, { recursive: true, force: true });
});

test('Import Recorded Run: progress lines, failures and cancels', async () => {
    const cases = [
        // [line, progress]
        ['progress extract', { step: 'extract' }],
        ['progress count', { step: 'count' }],
        ['progress read 1200 4000000', { step: 'read', done: 1200, total: 4000000 }],
        ['progress index', { step: 'index' }],
        ['progress password', { step: 'password' }],
        ['progress read 12', null],
        ['progress read -1 4', null],
        ['replay import: 12 log lines', null],
        [' progress extract', null],
    ];
    for (const [line, expected] of cases) assert.deepEqual(recorded.parseProgress(line), expected, line);
    assert.equal(recorded.percentOf({ step: 'read', done: 2, total: 4 }), 45);
    assert.equal(recorded.percentOf({ step: 'read', done: 9, total: 4 }), 90);
    assert.equal(recorded.percentOf({ step: 'read', done: 0, total: 0 }), 0);

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nexal-import-run-'));
    const stub = importStub(dir);
    // A failure carries the console's text and the reason after it.
    const failed = await recorded.runImport(stub, recorded.importArguments(path.join(dir, 'damaged.orxreplay')));
    assert.equal(failed.outcome, 'failed');
    assert.equal(failed.detail, 'Não foi possível ler o arquivo do ORX Replay\n' +
        'replay import: the archive cannot be read (status -1)');
    assert.deepEqual(failed.output, failed.detail.split('\n'));
    assert.equal(failed.code, 1);
    // One that a signal ended without a line says which signal.
    const crashed = await recorded.runImport(stub, recorded.importArguments(path.join(dir, 'crashed.orxreplay')));
    assert.deepEqual([crashed.outcome, crashed.code, crashed.signal], ['failed', null, 'SIGSEGV']);
    assert.equal(recorded.failureText('crashed.orxreplay', crashed),
        'crashed.orxreplay was not imported: the adapter was ended by SIGSEGV.');

    // A cancel asks the adapter to undo its work; one that does not end is killed, and one whose
    // end is never heard is given up a while after its kill.
    for (const [name, grace, undone] of [['slow', 5000, true], ['stubborn', 300, false], ['held', 300, false]]) {
        const token = cancellation();
        const started = Date.now();
        const run = recorded.runImport(stub, recorded.importArguments(path.join(dir, `${name}.orxreplay`)), {
            cancellation: token, graceMs: grace, killWaitMs: 300, onProgress: () => token.cancel(),
        });
        const result = await run;
        const holder = path.join(dir, 'holder');
        if (fs.existsSync(holder)) {
            process.kill(Number(fs.readFileSync(holder, 'utf8')), 'SIGKILL');
            fs.rmSync(holder);
        }
        assert.equal(result.outcome, 'cancelled', name);
        assert.equal(fs.existsSync(path.join(dir, 'undone')), undone, name);
        assert.equal(result.killed, !undone, name);
        assert.ok(Date.now() - started < 4000, `${name}: the cancel took ${Date.now() - started} ms`);
        fs.rmSync(path.join(dir, 'undone'), { force: true });
    }
    const missing = await recorded.runImport(path.join(dir, 'none'), ['x']);
    assert.equal(missing.outcome, 'failed');
    assert.match(missing.detail, /could not be started/);
    fs.rmSync(dir, { recursive: true, force: true });
});

// The notification of a failed import names the reason first, once, as the adapter's English
// summary gives it; the console's Portuguese texts and the paths it prints first stay in the
// Output view.
test('Import Recorded Run: a failure says its reason first, once', () => {
    const cases = [
        [{ summary: 'the archive cannot be read: it is damaged (status -1)',
            detail: '/w\n/w/.orxreplay\nNão foi possível ler o arquivo do ORX Replay\n' +
                'replay import: the archive cannot be read: it is damaged (status -1)', code: 1 },
        'notes.zip was not imported: the archive cannot be read: it is damaged (status -1).'],
        [{ summary: '', detail: '/w\nSegmentation fault', code: 139 }, 'notes.zip was not imported: Segmentation fault.'],
        [{ summary: '', detail: '', code: 134 }, 'notes.zip was not imported: the adapter ended with status 134.'],
        [{ summary: '', detail: '', code: null }, 'notes.zip was not imported: the adapter ended without a word.'],
        [{ summary: '', detail: '', code: null, signal: 'SIGSEGV' },
            'notes.zip was not imported: the adapter was ended by SIGSEGV.'],
    ];
    for (const [result, text] of cases) assert.equal(recorded.failureText('notes.zip', result), text, text);
});

test('Import Recorded Run: the replay it offers to start, and what it says', () => {
    const cases = [
        ['4000000 log lines of /w/a b.orxreplay imported in 8.2 s into /tmp/orxrply1/tmp.rpl',
            'a b.orxreplay imported: 4,000,000 log lines in 8.2 s.'],
        ['/w/a b.orxreplay was imported before; its database is /tmp/orxrply1/tmp.rpl', 'a b.orxreplay was imported before.'],
        ['', 'a b.orxreplay imported.'],
    ];
    for (const [summary, text] of cases) assert.equal(recorded.importedText('a b.orxreplay', summary), text, summary);
    assert.deepEqual(recorded.replayConfiguration('/w/runs/rec.orxreplay', '/w'), {
        type: 'nexal', request: 'launch', name: 'Nexal: replay rec.orxreplay',
        ORXReplayFile: '/w/runs/rec.orxreplay', workspaceFolders: ['/w'],
    });
    const command = manifest.contributes.commands.find((c) => c.command === 'nexal.importRecordedRun');
    assert.equal(`${command.category}: ${command.title}`, 'Nexal: Import Recorded Run…');
});
