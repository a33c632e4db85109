// Who may talk to an adapter that listens (--port, --socket), as a local neighbour would try it:
// another user's connection is closed unread, a connection that does not speak DAP from its first
// byte (a web page's POST) is refused without taking the session, in a few lines of log however
// often it comes, the port stays held for the adapter's life, the socket file is its user's alone
// and goes with the adapter, and a client that never reads cannot make the adapter hold its
// answers without end.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    adapter, checkEnvironment, clientOf, killAll, listening, mint, recordingClient, sleep,
    startServer, target, tempDir, validate, waitFor,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

// The session information only, then the end of the connection.
const SESSION = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
closed
`;

const STRANGER = 65534;

function frame(seq, command) {
    const json = `{"seq":${seq},"type":"request","command":"${command}"}`;
    return `Content-Length: ${Buffer.byteLength(json)}\r\n\r\n${json}`;
}

// A connection as the stranger (uid 65534) would make it: connects, writes a launch, and says
// whether the adapter closed it without a byte back ("closed"), or not within 5 s.
function strangerTries(target) {
    const script = `
        const net = require('node:net');
        const s = net.createConnection(...JSON.parse(process.argv[1]));
        let answered = false;
        s.on('data', () => { answered = true; });
        s.on('connect', () => s.write(${JSON.stringify(frame(1, 'launch'))}));
        s.on('error', () => {});
        s.on('close', () => { console.log(answered ? 'answered' : 'closed'); process.exit(0); });
        setTimeout(() => { console.log('open'); process.exit(0); }, 5000);`;
    const run = spawnSync('setpriv', [`--reuid=${STRANGER}`, `--regid=${STRANGER}`, '--clear-groups',
        process.execPath, '-e', script, JSON.stringify(target)], { encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim();
}

// Connects, writes the bytes (a request unless told), and says whether the adapter closed it
// without a byte back.
function closedUnread(where, bytes = frame(1, 'initialize')) {
    return new Promise((resolve) => {
        const s = net.createConnection(...where);
        let answered = false;
        s.on('data', () => { answered = true; });
        s.on('connect', () => s.write(bytes));
        s.on('error', () => {});
        s.on('close', () => resolve(!answered));
        setTimeout(() => { s.destroy(); resolve(false); }, 5000);
    });
}

// A real session over an initialised client's connection: a launch against the test server,
// disconnect; then the client goes, and the adapter with it.
async function sessionOver({ dc, socket }, dir, run) {
    const server = await startServer(dir, SESSION);
    const client = recordingClient(dir);
    const launched = await dc.launchRequest({
        program: 'P', ravlenBin: client.program, workspaceFolders: [dir],
        token: mint(run.home, { port: server.port }),
    }).catch((e) => ({ success: false, message: e.message }));
    assert.equal(launched.success, true, launched.message);
    await dc.configurationDoneRequest();
    await dc.disconnectRequest({});
    assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')));
    assert.equal((await server.done).code, 0);
    socket.end();
    assert.equal(await run.exited, 0, run.err);
    assert.equal(run.out, '', 'nothing on standard output');
    return dc;
}

test('--port: only the adapter\'s user gets in, and the port stays held while it runs', async (t) => {
    const dir = tempDir('port-');
    const log = path.join(dir, 'adapter.log');
    const run = await listening(['--port', '0', `--log-file=${log}`]);
    const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
    try {
        const asRoot = process.getuid() === 0;
        if (asRoot) assert.equal(strangerTries([port, '127.0.0.1']), 'closed');
        else t.diagnostic('not root: the connection of another user is not tried');

        const editor = await clientOf(run);
        // The adapter has its client: a later connection is closed unread, and nobody can bind
        // the port the editor connected to.
        assert.ok(fs.readFileSync(log, 'utf8').includes('Accepted connection'));
        assert.equal(await closedUnread([port, '127.0.0.1']), true);
        const squatter = net.createServer();
        const bound = await new Promise((resolve) => {
            squatter.once('error', (e) => resolve(e.code));
            squatter.listen(port, '127.0.0.1', () => resolve('listening'));
        });
        squatter.close();
        assert.equal(bound, 'EADDRINUSE');

        const dc = await sessionOver(editor, dir, run);
        validate(path.join(dir, 'port.out'), Buffer.concat(dc.recorded));
        const logged = fs.readFileSync(log, 'utf8');
        if (asRoot) assert.match(logged, /Refused a DAP connection: the connection from 127\.0\.0\.1:\d+ belongs to user 65534/);
        assert.match(logged, /Refused the DAP connection from 127\.0\.0\.1:\d+: the adapter has its client already/);
    } finally {
        run.child.kill('SIGKILL');
    }
});

test('--socket: a session over a socket file of the user\'s alone, removed when the adapter ends', async () => {
    const dir = tempDir('socket-');
    const folder = path.join(dir, 'run');
    const file = path.join(folder, 'dap.sock');
    const run = await listening(['--socket', file, `--log-file=${path.join(dir, 'adapter.log')}`]);
    try {
        assert.equal(run.where, file);
        assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
        assert.ok(fs.lstatSync(file).isSocket());
        assert.equal(fs.lstatSync(file).mode & 0o777, 0o600);
        if (process.getuid() === 0) assert.notEqual(strangerTries([file]), 'answered');
        const dc = await sessionOver(await clientOf(run), dir, run);
        validate(path.join(dir, 'socket.out'), Buffer.concat(dc.recorded));
        assert.equal(fs.existsSync(file), false, 'the socket file goes with the adapter');
    } finally {
        run.child.kill('SIGKILL');
    }

    // Ended by a signal as an editor ends it: the file goes too, and the signal still ends it.
    const again = await listening(['--socket', file]);
    again.child.kill('SIGTERM');
    assert.equal(await again.exited, 'SIGTERM');
    assert.equal(fs.existsSync(file), false);

    // A folder others can enter is refused, and nothing is made in it.
    const open = tempDir('open-');
    fs.chmodSync(open, 0o755);
    const refused = spawnSync(adapter, ['--socket', path.join(open, 'dap.sock')],
        { encoding: 'utf8', env: { ...process.env, HOME: tempDir('home-') } });
    assert.equal(refused.status, 1);
    assert.equal(refused.stdout, '');
    assert.equal(refused.stderr, `nexal-dap: cannot listen on ${path.join(open, 'dap.sock')}: the folder `
        + `${open} is open to other users (mode 0755); the socket needs a folder that only its user `
        + 'can enter (0700)\n');
    assert.deepEqual(fs.readdirSync(open), []);
});

// What a web page in the user's browser sends with fetch('http://127.0.0.1:P', {method: 'POST',
// mode: 'no-cors', body}), byte for byte, with a body of DAP frames.
function browserPost(port) {
    const body = frame(1, 'initialize') + frame(2, 'launch');
    return `POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: keep-alive\r\n`
        + `Content-Length: ${Buffer.byteLength(body)}\r\n`
        + 'sec-ch-ua-platform: "Linux"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n'
        + 'Content-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\nOrigin: https://example.com\r\n'
        + 'Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n'
        + 'Referer: https://example.com/\r\nAccept-Encoding: gzip, deflate, br\r\n'
        + `Accept-Language: en-US,en;q=0.9\r\n\r\n${body}`;
}

for (const channel of ['--port', '--socket']) {
    test(`${channel}: a web page's POST and other starts that are no DAP header are refused, in a few log lines, and the editor is served`, async () => {
        const dir = tempDir('not-dap-');
        const log = path.join(dir, 'adapter.log');
        const where = channel === '--port' ? '0' : path.join(dir, 'run', 'dap.sock');
        const run = await listening([channel, where, `--log-file=${log}`]);
        try {
            const port = Number(run.where.match(/:(\d+)$/)?.[1] ?? 0);
            const starts = [
                browserPost(port),
                'GET / HTTP/1.1\r\nHost: localhost\r\n\r\n',
                `Host: localhost\r\n${frame(1, 'initialize')}`,
                `Content-Length: 2\r\nOrigin: null\r\n\r\n{}`,
            ];
            // One that says nothing waits meanwhile: it locks nobody out.
            const silent = net.createConnection(...target(run));
            silent.on('error', () => {});
            const closed = new Promise((resolve) => silent.on('close', resolve));
            // A page that tries again and again.
            const tries = 25;
            for (let i = 0; i < tries; i++) {
                const refused = await Promise.all(starts.map((bytes) => closedUnread(target(run), bytes)));
                assert.deepEqual(refused, starts.map(() => true), `round ${i}`);
            }
            const dc = await sessionOver(await clientOf(run), dir, run);
            validate(path.join(dir, 'not-dap.out'), Buffer.concat(dc.recorded));
            await closed;

            const lines = fs.readFileSync(log, 'utf8').split('\n');
            const refusals = lines.filter((l) => /Refused the DAP connection/.test(l));
            assert.equal(refusals.length, 10, refusals.join('\n'));
            assert.ok(refusals.some((l) => /before serving it: it does not speak DAP \(the header line "POST \/ HTTP\/1\.1", which is not a DAP header/.test(l)),
                refusals.join('\n'));
            assert.ok(refusals.some((l) => /\(the header line "Origin: null"/.test(l)), refusals.join('\n'));
            const refusedInAll = tries * starts.length + 1;
            assert.ok(lines.some((l) => l.includes(`${refusedInAll - 10} more DAP connections were refused since the last line (${refusedInAll} refused in all)`)),
                lines.filter((l) => /refused/.test(l)).join('\n'));
        } finally {
            run.child.kill('SIGKILL');
        }
    });
}

// The adapter's resident set now and at its peak, in MiB.
function memory(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm'))[1]);
    return { now: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

// Until the resident set has stayed within 1 MiB for 2 s (the adapter takes nothing more), or
// 60 s have passed; its peak then.
async function settledPeak(pid) {
    let last = memory(pid).now;
    let still = Date.now();
    const deadline = Date.now() + 60000;
    while (Date.now() - still < 2000 && Date.now() < deadline) {
        await sleep(250);
        const now = memory(pid).now;
        if (Math.abs(now - last) > 1) {
            last = now;
            still = Date.now();
        }
    }
    return memory(pid).peak;
}

test('--port: a client that never reads cannot make the adapter hold its answers without end', async (t) => {
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
    const run = await listening(['--port', '0'], { ASAN_OPTIONS: asan });
    const port = Number(run.where.match(/:(\d+)$/)[1]);
    try {
        const socket = net.createConnection(port, '127.0.0.1');
        socket.on('error', () => {});
        await new Promise((resolve) => socket.on('connect', resolve));
        socket.pause();
        const start = memory(run.child.pid).peak;
        const half = 150000;
        const send = (from) => {
            for (let seq = from; seq < from + half; seq += 1000) {
                let block = '';
                for (let i = seq; i < seq + 1000; i++) block += frame(i, 'threads');
                socket.write(block);
            }
        };
        // The first half fills what the adapter holds for the client; the second must add
        // nothing to it.
        send(1);
        const first = await settledPeak(run.child.pid);
        send(1 + half);
        const second = await settledPeak(run.child.pid);
        t.diagnostic(`peak resident set: ${start.toFixed(1)} MiB at the start, `
            + `${first.toFixed(1)} after ${half} requests, ${second.toFixed(1)} after ${2 * half}`);
        assert.ok(second - first < 8, `${(second - first).toFixed(1)} MiB more for the second half`);
        assert.ok(first - start < 128, `${(first - start).toFixed(1)} MiB for the first half`);

        // The client reads again: every request is answered, the last one too.
        let tail = '';
        let last = false;
        socket.on('data', (d) => {
            tail = (tail + d.toString('latin1')).slice(-4096);
            if (new RegExp(`"request_seq":${2 * half}\\b`).test(tail)) last = true;
        });
        socket.resume();
        assert.ok(await waitFor(() => last, 180000), 'the last request is answered');
        socket.end();
        assert.equal(await run.exited, 0, run.err.slice(-20000));
        assert.equal(run.out, '');
    } finally {
        run.child.kill('SIGKILL');
    }
});
