// Every wait has an end, seen as an editor sees the adapter: whatever the server does (it never
// answers, answers in another protocol, is not there), the launch is answered within its bound,
// `disconnect` within two seconds (on standard input, --port and --socket alike), and the adapter
// ends within two seconds of its input, of its TCP client or of the process that started it, in
// every state of a session.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    adapter, answered, checkEnvironment, clientOf, finish, frames, getAction, gone, initialize,
    killAll, listening, mint, recordedRun, recordingClient, RecordingClient, silentListener, socketDir, START,
    startAdapter, startServer, startWithBreakpoints, stoppedThread, tempDir, validate, waitFor,
    within,
} from './harness.mjs';

const END_MS = 2000;
const SOURCE = 'MAIN.NXS';

// The session start with a breakpoint on line 5, then a stop there.
const STOP = `${startWithBreakpoints(SOURCE, [5])}${getAction(SOURCE, 5)}\n`;

// Long bounds: what ends these waits must be the end of the session, not the bounds.
const LONG_BOUNDS = { NEXAL_CONNECT_TIMEOUT: '60', NEXAL_ANSWER_TIMEOUT: '30' };

function terminatedCount(dc) {
    return dc.events.filter((e) => e.event === 'terminated').length;
}

// What a session's client needs to launch against the server on the port: a token for it from
// the adapter's HOME, a workspace holding the source, and the launch itself.
function launchParts(dir, home, port, dc) {
    const token = mint(home, { port });
    const client = recordingClient(dir);
    const ws = tempDir('ws-');
    fs.writeFileSync(path.join(ws, SOURCE), '');
    const source = { name: SOURCE, path: path.join(ws, SOURCE) };
    const launch = () => answered(dc.launchRequest({
        program: 'P', ravlenBin: client.program, token, workspaceFolders: [ws],
    }));
    return { client, source, launch };
}

// The adapter, initialised, with a token for the port and a workspace holding the source.
async function adapterFor(dir, port, env = {}) {
    const home = tempDir('home-');
    const session = await startAdapter(dir, home, env);
    await initialize(session.dc);
    return { ...session, ...launchParts(dir, home, port, session.dc) };
}

// A session against the test server playing the script.
async function sessionWith(dir, script, env = {}) {
    const server = await startServer(dir, script);
    return { ...(await adapterFor(dir, server.port, env)), server };
}

async function stopAtBreakpoint(s) {
    await s.dc.setBreakpointsRequest({ source: s.source, breakpoints: [{ line: 5 }] });
    const launched = await within(s.launch(), 'launch', 10000);
    assert.equal(launched.success, true, launched.message);
    const [event] = await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
    return stoppedThread(s.dc, event);
}

// Each state a session can be in when its editor goes; `open` brings a session there.
const states = [
    {
        name: 'connecting to a listener that never answers',
        launching: true,
        async open(dir) {
            const listener = await silentListener();
            const s = await adapterFor(dir, listener.port, LONG_BOUNDS);
            s.pending = s.launch();
            assert.ok(await waitFor(() => listener.connections() === 1), 'the adapter connected');
            return { ...s, cleanup: () => listener.close() };
        },
    },
    {
        name: 'launching, the hello taken and nothing more said',
        launching: true,
        async open(dir) {
            const s = await sessionWith(dir, 'expect DBGSTARTED\nmark started\nsleep 20000\n',
                LONG_BOUNDS);
            s.pending = s.launch();
            assert.ok(await waitFor(() => s.server.marked('started')),
                'the adapter sent the debugger\'s start');
            return s;
        },
    },
    {
        name: 'running',
        async open(dir) {
            const s = await sessionWith(dir, `${START}sleep 20000\n`);
            const launched = await within(s.launch(), 'launch', 10000);
            assert.equal(launched.success, true, launched.message);
            await s.dc.configurationDoneRequest();
            return s;
        },
    },
    {
        name: 'stopped',
        async open(dir) {
            const s = await sessionWith(dir, `${STOP}sleep 20000\n`);
            await stopAtBreakpoint(s);
            return s;
        },
    },
    {
        name: 'a request waiting for a server that never answers it',
        async open(dir) {
            const s = await sessionWith(dir, `${STOP}expect DBGSTACK ch 3\nsleep 20000\n`);
            const threadId = await stopAtBreakpoint(s);
            s.pending = answered(s.dc.stackTraceRequest({ threadId }));
            return s;
        },
    },
    {
        name: 'stopped in a replay',
        async open(dir) {
            const { work, archive } = recordedRun(dir);
            const s = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
            await initialize(s.dc);
            await Promise.all([s.dc.waitForEvent('stopped'),
                s.dc.launchRequest({ ORXReplayFile: archive, workspaceFolders: [work] }),
                s.dc.configurationDoneRequest()]);
            return s;
        },
    },
];

// A listener that answers the hello with an HTTP status line and stays open, as a web server
// on the port does.
async function webListener() {
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on('error', () => {});
        socket.on('close', () => sockets.delete(socket));
        socket.once('data', () => socket.write('HTTP/1.1 400 Bad Request\r\n'));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        port: server.address().port,
        close() {
            for (const s of sockets) s.destroy();
            server.close();
        },
    };
}

// Short bounds, so that each failure comes soon.
const SHORT_BOUNDS = { NEXAL_CONNECT_TIMEOUT: '2', NEXAL_ANSWER_TIMEOUT: '2' };
const NOT_CONNECTED = 'It was not possible to connect the Valdane Server. ';

// Each kind of peer a user meets by mistake, and what the launch's message says after the
// address.
const peers = [
    {
        name: 'a listener that never answers',
        async open() {
            const l = await silentListener();
            return { port: l.port, close: () => l.close() };
        },
        cause: ' accepted the connection but sent nothing in 2 s: is this a Valdane server?',
    },
    {
        name: 'a listener that never answers, with a TLS token',
        async open() {
            const l = await silentListener();
            return { port: l.port, tls: true, close: () => l.close() };
        },
        cause: ' accepted the connection but sent nothing in 2 s: is this a Valdane server? '
            + 'The token asks for TLS, and a plain server does not answer a TLS handshake: '
            + 'if the server is plain, make the token without --tls.',
    },
    {
        name: 'a web server that answers and stays open',
        async open() {
            return webListener();
        },
        cause: ' answered with something that is not the Valdane protocol (it looks like HTTP)',
    },
    {
        name: 'a closed port',
        async open() {
            const l = await silentListener();
            l.close();
            return { port: l.port, close() {} };
        },
        cause: ': connection refused',
    },
    {
        name: 'a host that cannot be resolved',
        async open() {
            return { port: 4711, address: 'nosuch.invalid', close() {} };
        },
        cause: ': host not found (',
    },
    {
        name: 'a TLS server with a plain token',
        async open(dir) {
            // The plain hello it cannot read, then the handshake that tells why.
            const server = await startServer(dir, 'tls\nconnection\nconnection\nclosed\n');
            return { port: server.tlsPort, close: () => server.child.kill() };
        },
        cause: ': the server expects TLS; the token says plain',
    },
    {
        name: 'a plain server with a TLS token',
        async open(dir) {
            const server = await startServer(dir, 'hello garbage\n');
            return { port: server.port, tls: true, close: () => server.child.kill() };
        },
        cause: ': the server expects a plain connection; the token says TLS',
    },
];

afterEach(() => killAll());

test('environment', () => checkEnvironment());

for (const state of states) {
    test(`standard input closed while ${state.name} ends the adapter within 2 s`, async () => {
        const dir = tempDir('stdin-end-');
        const s = await state.open(dir);
        try {
            await new Promise((resolve) => setTimeout(resolve, 300));
            await within(finish(s, dir, 'stdin-end'), 'the adapter\'s exit');
            if (s.client) assert.ok(await gone(s.client.pid()), 'the client program has ended');
        } finally {
            s.cleanup?.();
        }
    });
}

for (const state of states.filter((st) => st.name !== 'running' && st.name !== 'stopped')) {
    test(`disconnect while ${state.name} is answered within 2 s, and the session ends once`,
        async () => {
            const dir = tempDir('disconnect-');
            const s = await state.open(dir);
            try {
                await new Promise((resolve) => setTimeout(resolve, 300));
                const response = await within(answered(s.dc.disconnectRequest({})), 'disconnect');
                assert.equal(response.success, true);
                // What was waiting is answered too, not left for ever.
                await within(s.pending, 'the request that was waiting');
                assert.ok(await waitFor(() => terminatedCount(s.dc) >= 1, END_MS));
                assert.equal(terminatedCount(s.dc), 1);
                await within(finish(s, dir, 'disconnect'), 'the adapter\'s exit');
                // A launch that the disconnect ended is no error to show the user, who asked.
                const ended = frames(Buffer.concat(s.dc.recorded)).filter((m) => m.type === 'response'
                    && m.command === 'launch' && !m.success);
                for (const launch of ended) assert.equal(launch.body.error?.showUser, false, launch.message);
                assert.equal(ended.length, state.launching ? 1 : 0);
            } finally {
                s.cleanup?.();
            }
        });
}

// The editor's process dies and leaves the adapter's input open (another process holds it, here
// the test): the adapter sees its parent go and ends.
test('the death of the process that started it ends the adapter within 2 s', async () => {
    const dir = tempDir('parent-');
    const fifo = path.join(dir, 'input');
    // The shell starts the adapter on the FIFO, and stays its parent.
    const shell = spawn('/bin/sh', ['-c', 'mkfifo "$2"; "$0" --log-file="$1" < "$2" & '
        + 'echo "adapter $!"; wait', adapter, path.join(dir, 'adapter.log'), fifo],
    { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    shell.stdout.on('data', (d) => { out += d; });
    let input = -1;
    try {
        assert.ok(await waitFor(() => /adapter \d+\n/.test(out), 5000), out);
        const pid = Number(out.match(/adapter (\d+)\n/)[1]);
        // The test writes the adapter's input, as an editor would, and keeps it open.
        input = fs.openSync(fifo, 'w');
        const request = JSON.stringify({ seq: 1, type: 'request', command: 'initialize',
            arguments: { adapterID: 'nexal' } });
        fs.writeSync(input, `Content-Length: ${Buffer.byteLength(request)}\r\n\r\n${request}`);
        assert.ok(await waitFor(() => out.includes('"command":"initialize"'), 10000),
            'the adapter answers');
        shell.kill('SIGKILL');
        assert.ok(await gone(pid, END_MS), 'the adapter has ended with its parent');
    } finally {
        shell.kill('SIGKILL');
        if (input >= 0) fs.closeSync(input);
    }
});

// In --port mode the client's connection is the session: its end ends the adapter, also while
// the main thread is inside a launch that waits on the server.
test('--port: the client leaving during a launch ends the adapter within 2 s', async () => {
    const dir = tempDir('port-end-');
    const listener = await silentListener();
    const home = tempDir('home-');
    const child = spawn(adapter, ['--port', '0', `--log-file=${path.join(dir, 'adapter.log')}`],
        { env: { ...process.env, HOME: home, ...LONG_BOUNDS }, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    try {
        assert.ok(await waitFor(() => /serving DAP on 127\.0\.0\.1:\d+\n/.test(err), 20000), err);
        const dc = new RecordingClient('unused', 'unused', 'nexal');
        dc.defaultTimeout = 10000;
        await dc.start(Number(err.match(/127\.0\.0\.1:(\d+)/)[1]));
        await initialize(dc);
        const client = recordingClient(dir);
        answered(dc.launchRequest({
            program: 'P', ravlenBin: client.program, token: mint(home, { port: listener.port }),
        }));
        assert.ok(await waitFor(() => listener.connections() === 1), 'the adapter connected');
        dc.stopAdapter();
        assert.equal(await within(exited, 'the adapter\'s exit'), 0, err);
    } finally {
        child.kill('SIGKILL');
        listener.close();
    }
});

for (const peer of peers) {
    test(`a launch against ${peer.name} fails within its bound, naming the address and the cause`,
        async () => {
            const dir = tempDir('peer-');
            const p = await peer.open(dir);
            try {
                const home = tempDir('home-');
                const token = mint(home, { port: p.port, tls: p.tls, address: p.address });
                const s = await startAdapter(dir, home, SHORT_BOUNDS);
                await initialize(s.dc);
                const client = recordingClient(dir);
                const started = Date.now();
                const launched = await within(answered(s.dc.launchRequest({
                    program: 'P', ravlenBin: client.program, token, workspaceFolders: [dir],
                })), 'the launch', 6000);
                assert.equal(launched.success, false);
                const where = `${p.address ?? '127.0.0.1'}:${p.port}`;
                assert.ok(launched.message.startsWith(`${NOT_CONNECTED}${where}${peer.cause}`),
                    `${launched.message} (after ${Date.now() - started} ms)`);
                const response = await within(answered(s.dc.disconnectRequest({})), 'disconnect');
                assert.equal(response.success, true);
                await within(finish(s, dir, 'peer'), 'the adapter\'s exit');
                assert.match(fs.readFileSync(s.log, 'utf8'), new RegExp(
                    `The connection to the server failed: ${where.replace(/\./g, '\\.')}`));
            } finally {
                p.close();
            }
        });
}

// A server frozen mid-session (its process stopped: the connection stays open, nothing answers,
// nothing closes), as a half-open connection behaves: the ending requests are answered within
// two seconds all the same, and the session ends once.
for (const [name, stop, ending] of [
    ['disconnect with terminateDebuggee while stopped', true, (dc) => dc.disconnectRequest({ terminateDebuggee: true })],
    ['terminate while running', false, (dc) => dc.terminateRequest({})],
]) {
    test(`${name}, the server frozen: answered within 2 s`, async () => {
        const dir = tempDir('frozen-');
        const s = await sessionWith(dir, stop ? `${STOP}sleep 20000\n` : `${START}sleep 20000\n`);
        try {
            if (stop) {
                await stopAtBreakpoint(s);
            } else {
                const launched = await within(s.launch(), 'launch', 10000);
                assert.equal(launched.success, true, launched.message);
                await s.dc.configurationDoneRequest();
            }
            s.server.child.kill('SIGSTOP');
            const response = await within(answered(ending(s.dc)), name);
            assert.equal(response.success, true);
            assert.ok(await waitFor(() => terminatedCount(s.dc) >= 1, END_MS));
            assert.equal(terminatedCount(s.dc), 1);
            await within(finish(s, dir, 'frozen'), 'the adapter\'s exit');
        } finally {
            s.server.child.kill('SIGKILL');
        }
    });
}

// Only a frame's own command ends a session: a request whose arguments hold a member "command"
// with "disconnect" in it, sent while the main thread waits on a server that never answers, ends
// nothing; the disconnect after it still does, within 2 s.
test('a request whose arguments name disconnect, while the server holds a request, leaves the session alone', async () => {
    const dir = tempDir('nested-ending-');
    const s = await sessionWith(dir, `${STOP}expect DBGSTACK ch 3\nsleep 20000\n`);
    const threadId = await stopAtBreakpoint(s);
    let settled = false;
    const pending = answered(s.dc.stackTraceRequest({ threadId })).finally(() => { settled = true; });
    // Apart from it: a block of its own, which the stuck main thread has not taken.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const evaluated = answered(s.dc.evaluateRequest({
        expression: '"command":"disconnect"', context: 'repl', command: 'disconnect',
    }));
    // Past the end watch's longest grace for a main thread that seems busy (4 s).
    await new Promise((resolve) => setTimeout(resolve, 5000));
    assert.equal(settled, false, 'the request waiting on the server is still waiting');
    assert.equal(terminatedCount(s.dc), 0);
    const response = await within(answered(s.dc.disconnectRequest({})), 'disconnect');
    assert.equal(response.success, true);
    await within(Promise.all([pending, evaluated]), 'the requests that were waiting');
    assert.ok(await waitFor(() => terminatedCount(s.dc) === 1, END_MS));
    await within(finish(s, dir, 'nested-ending'), 'the adapter\'s exit');
});

// Over a socket (--port, --socket) the client's bytes are read while the main thread waits on a
// server that never answers, so the ending request is seen and answered there too.
for (const channel of ['--port', '--socket']) {
    test(`${channel}: disconnect while a request waits for a server that never answers it is answered within 2 s`, async () => {
        const dir = tempDir('listening-disconnect-');
        const server = await startServer(dir, `${STOP}expect DBGSTACK ch 3\nsleep 20000\n`);
        const where = channel === '--port' ? '0' : path.join(socketDir('listening-'), 'run', 'dap.sock');
        const run = await listening([channel, where, `--log-file=${path.join(dir, 'adapter.log')}`]);
        try {
            const { dc, socket } = await clientOf(run);
            const threadId = await stopAtBreakpoint({ dc, ...launchParts(dir, run.home, server.port, dc) });
            const pending = answered(dc.stackTraceRequest({ threadId }));
            await new Promise((resolve) => setTimeout(resolve, 300));
            const response = await within(answered(dc.disconnectRequest({})), 'disconnect');
            assert.equal(response.success, true);
            await within(pending, 'the request that was waiting');
            assert.ok(await waitFor(() => terminatedCount(dc) >= 1, END_MS));
            assert.equal(terminatedCount(dc), 1);
            socket.end();
            assert.equal(await within(run.exited, 'the adapter\'s exit'), 0, run.err);
            validate(path.join(dir, 'listening.out'), Buffer.concat(dc.recorded));
        } finally {
            run.child.kill('SIGKILL');
            server.child.kill('SIGKILL');
        }
    });
}
