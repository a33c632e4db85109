// The adapter's command line as a user meets it: --help and --version, wrong command lines,
// --make-token and a session with its token, the reason a token is refused, and DAP over TCP
// (--port) with a real DAP client.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    adapter, checkEnvironment, finish, initialize, killAll, recordingClient, RecordingClient,
    startAdapter, startServer, tempDir, validate, waitFor,
} from './harness.mjs';

const NOT_AUTHENTICATED = 'User not authenticated. Please connect/reconnect to a server.';

// The session information only, then the end of the connection.
const SESSION = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
closed
`;

function run(args, { home, env = {}, cwd } = {}) {
    const result = spawnSync(adapter, args, {
        encoding: 'utf8', input: '', cwd, timeout: 60000,
        env: { ...process.env, HOME: home, ...env },
    });
    return { status: result.status, out: result.stdout, err: result.stderr };
}

function listing(dir) {
    return fs.readdirSync(dir).sort();
}

// A token for the server from the user's tool, signed with home's key folder.
function makeToken(home, port) {
    const made = run(['--make-token', '--address', '127.0.0.1', '--port', String(port)], { home });
    assert.equal(made.status, 0, made.err);
    assert.equal(made.err, '');
    assert.match(made.out, /^[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+\|[A-Za-z0-9+/=]+\.[A-Za-z0-9+/=]+\n$/);
    return made.out.slice(0, -1);
}

function launchOf(dc, args) {
    return dc.launchRequest(args).catch((e) => ({ success: false, message: e.message }));
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('command lines: exit status, output, and nothing created on disk', () => {
    const help = (out) => {
        assert.match(out, /^Usage: nexal-dap /);
        for (const piece of ['--log-file FILE', '--wait-for-attach MS', '--port N', '--socket PATH',
            '--importORXReplay ARCHIVE', '--make-token', '--address HOST', 'NEXAL_SYSTEM_KEY_FILE',
            'HOME', 'The log:', 'Exit status:']) {
            assert.ok(out.includes(piece), piece);
        }
    };
    const wrong = (text) => (err) => assert.equal(err,
        `nexal-dap: ${text}\nTry 'nexal-dap --help' for the options.\n`);
    const cases = [
        { args: ['--help'], status: 0, out: help },
        { args: ['-h'], status: 0, out: help },
        { args: ['--bogus', '--help'], status: 0, out: help },
        {
            args: ['--version'],
            status: 0,
            out: (out) => {
                assert.match(out, /^nexal-dap \d+\.\d+\n/);
                for (const library of [/Qt 5\.15\./, /OpenSSL 3\./, /SQLite 3\./, /zlib 1\./,
                    /libarchive 3\./, /QuaZip 1\./, /spdlog 1\./]) {
                    assert.match(out, library);
                }
            },
        },
        { args: ['--bogus'], status: 2, err: wrong('unknown option --bogus') },
        // What the line quotes is shown plain: one line, nothing a terminal obeys or reorders.
        {
            args: ['--bo\x1b]0;owned\x07\x1b[2J\u202egus\n'],
            status: 2,
            err: wrong('unknown option --bo\\x1b]0;owned\\x07\\x1b[2J\\u202egus\\n'),
        },
        {
            args: ['--make-token', '--address', 'h:\x1b[2J\n', '--port', '1'],
            status: 2,
            err: wrong('--address \'h:\\x1b[2J\\n\' holds a colon, which a token cannot carry (IPv6 '
                + 'addresses are not supported; use a host name)'),
        },
        { args: ['--log-file'], status: 2, err: wrong('--log-file needs a value (FILE)') },
        {
            args: ['--wait-for-attach=abc'],
            status: 2,
            err: wrong('--wait-for-attach \'abc\' is not a whole number from 0 to 2147483647'),
        },
        { args: ['stray'], status: 2, err: wrong('unexpected argument \'stray\'') },
        { args: ['--port', '70000'], status: 2, err: wrong('--port \'70000\' is not a whole number from 0 to 65535') },
        { args: ['--port', '0', '--socket', 'x'], status: 2, err: wrong('--port and --socket cannot be combined') },
        { args: ['--make-token', '--address', 'h'], status: 2, err: wrong('--port is required with --make-token') },
        {
            args: ['--make-token', '--address', '::1', '--port', '1'],
            status: 2,
            err: wrong('--address \'::1\' holds a colon, which a token cannot carry (IPv6 '
                + 'addresses are not supported; use a host name)'),
        },
        {
            args: ['--make-token', '--address', 'h', '--port', '1', '--build', '7.10.200101B'],
            status: 2,
            err: wrong('--build \'7.10.200101B\' is not a build the adapter knows '
                + '(7.00.131227A, 7.00.170117A)'),
        },
        // The adapter itself, its input closed at once: it starts, writes nothing and ends.
        { args: [], status: 0, out: '', err: '' },
    ];
    for (const c of cases) {
        const home = tempDir('cli-home-');
        const cwd = tempDir('cli-cwd-');
        const r = run(c.args, { home, cwd });
        const what = `nexal-dap ${c.args.join(' ')}`;
        assert.equal(r.status, c.status, `${what}: ${r.err}`);
        if (typeof c.out === 'function') c.out(r.out);
        else assert.equal(r.out, c.out ?? '', what);
        if (typeof c.err === 'function') c.err(r.err);
        else assert.equal(r.err, c.err ?? '', what);
        assert.deepEqual(listing(home), [], `${what} created something in HOME`);
        assert.deepEqual(listing(cwd), [], `${what} created something in its folder`);
    }
    const h = tempDir('cli-home-');
    assert.equal(run(['-h'], { home: h }).out, run(['--help'], { home: h }).out);
});

test('--make-token: the key folder is made when missing; no token where it cannot be', () => {
    const home = tempDir('token-home-');
    const token = makeToken(home, 4455);
    assert.deepEqual(listing(path.join(home, '.durizev')),
        ['lsKey.bin', 'prv.bin', 'pub.bin', 'userKey.bin']);
    assert.equal(fs.statSync(path.join(home, '.durizev')).mode & 0o777, 0o700);
    // The same folder signs again with the same key.
    assert.notEqual(makeToken(home, 4455), '');
    assert.ok(token.length > 344);

    // A file where the home folder should be: nothing can be saved there.
    const file = path.join(tempDir('token-file-'), 'home');
    fs.writeFileSync(file, '');
    const refused = run(['--make-token', '--address', 'h', '--port', '1'], { home: file });
    assert.equal(refused.status, 1);
    assert.equal(refused.out, '');
    assert.ok(refused.err.includes(
        `nexal-dap: no token: The key folder is not writable at ${file}/.durizev.`), refused.err);
});

test('a token from --make-token opens a session against the test server', async () => {
    const dir = tempDir('make-token-');
    const home = tempDir('home-');
    const server = await startServer(dir, SESSION);
    const token = makeToken(home, server.port);
    const s = await startAdapter(dir, home);
    await initialize(s.dc);
    const client = recordingClient(dir);
    const launched = await launchOf(s.dc, {
        program: 'P', ravlenBin: client.program, token, workspaceFolders: [dir],
    });
    assert.equal(launched.success, true, launched.message);
    await s.dc.configurationDoneRequest();
    await s.dc.disconnectRequest({});
    assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated')));
    assert.equal((await server.done).code, 0);
    await finish(s, dir, 'make-token');
    // Nothing of the token reaches the log.
    assert.ok(!fs.readFileSync(s.log, 'utf8').includes(token.slice(token.indexOf('.') + 1, -10)));
    assert.equal(s.stderr(), '');
});

test('a refused token: the reason follows the standard text, in the response and the log', async () => {
    const otherHome = tempDir('other-home-');
    const otherToken = makeToken(otherHome, 1);
    const file = path.join(tempDir('file-home-'), 'home');
    fs.writeFileSync(file, '');
    const cases = [
        { name: 'no token', token: undefined, reason: 'No connection token was given: the launch configuration has no "token".', untouched: true },
        { name: 'malformed', token: 'abc', reason: 'The connection token is malformed: it has no signature part.', untouched: true },
        {
            name: 'cut short',
            token: otherToken.slice(0, -40),
            reason: 'The connection token is malformed: its signature is incomplete (was the token cut short?).',
        },
        {
            name: 'another key folder',
            token: otherToken,
            reason: (home) => `The connection token was signed with another key folder than the one at ${home}/.durizev (or changed since); make one here with nexal-dap --make-token.`,
        },
        {
            name: 'key folder not writable',
            home: file,
            token: otherToken,
            reason: `The key folder is not writable at ${file}/.durizev.`,
        },
    ];
    for (const c of cases) {
        const dir = tempDir('refused-');
        const home = c.home ?? tempDir('home-');
        const s = await startAdapter(dir, home);
        await initialize(s.dc);
        const client = recordingClient(dir);
        const args = { program: 'P', ravlenBin: client.program, workspaceFolders: [dir] };
        if (c.token !== undefined) args.token = c.token;
        const launched = await launchOf(s.dc, args);
        const reason = typeof c.reason === 'function' ? c.reason(home) : c.reason;
        assert.equal(launched.success, false, c.name);
        assert.equal(launched.message, `${NOT_AUTHENTICATED} ${reason}`, c.name);
        await s.dc.disconnectRequest({});
        await finish(s, dir, `refused-${c.name.replace(/ /g, '-')}`);
        const log = fs.readFileSync(s.log, 'utf8');
        assert.ok(log.includes(`Connection token refused: ${reason}`), c.name);
        // A token that cannot be one leaves the key folder alone.
        if (c.untouched) assert.deepEqual(listing(home), [], c.name);
    }
});

test('--port: DAP over TCP on the loopback address, one session', async () => {
    const dir = tempDir('tcp-');
    const home = tempDir('home-');
    const server = await startServer(dir, SESSION);
    const token = makeToken(home, server.port);
    const log = path.join(dir, 'adapter.log');
    const child = spawn(adapter, ['--port', '0', `--log-file=${log}`],
        { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    try {
        assert.ok(await waitFor(() => /serving DAP on 127\.0\.0\.1:\d+\n/.test(err), 20000), err);
        const port = Number(err.match(/127\.0\.0\.1:(\d+)/)[1]);
        const dc = new RecordingClient('unused', 'unused', 'nexal');
        dc.defaultTimeout = 10000;
        await dc.start(port);
        await initialize(dc);
        const client = recordingClient(dir);
        const launched = await launchOf(dc, {
            program: 'P', ravlenBin: client.program, token, workspaceFolders: [dir],
        });
        assert.equal(launched.success, true, launched.message);
        await dc.configurationDoneRequest();
        await dc.disconnectRequest({});
        assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')));
        assert.equal((await server.done).code, 0);
        // The client goes: the session, and the adapter, end.
        dc.stopAdapter();
        assert.equal(await exited, 0, err);
        assert.equal(out, '', 'nothing on standard output');
        assert.equal(err.replace(
            /^nexal-dap: serving DAP on 127\.0\.0\.1:(\d+)\n(nexal-dap: also serving DAP on \[::1\]:\1\n)?/, ''), '');
        validate(path.join(dir, 'tcp.out'), Buffer.concat(dc.recorded));
    } finally {
        child.kill('SIGKILL');
    }
});

test('--port: a port that is taken is reported, with status 1', async () => {
    const taken = net.createServer();
    await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
    const { port } = taken.address();
    try {
        const home = tempDir('home-');
        const r = await new Promise((resolve) => {
            const child = spawn(adapter, ['--port', String(port)],
                { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
            let out = '';
            let err = '';
            child.stdout.on('data', (d) => { out += d; });
            child.stderr.on('data', (d) => { err += d; });
            child.on('exit', (status) => resolve({ status, out, err }));
        });
        assert.equal(r.status, 1);
        assert.equal(r.out, '');
        assert.equal(r.err, `nexal-dap: cannot listen on 127.0.0.1:${port}: Address already in use\n`);
        assert.deepEqual(listing(home), []);
    } finally {
        taken.close();
    }
});

