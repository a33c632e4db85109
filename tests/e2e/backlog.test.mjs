// An editor that keeps writing while the server holds an evaluation (the adapter's main thread
// waits on it), as a user hovering and clicking while the server is stuck does: whatever waits
// behind that evaluation and however the bytes are written, the editor's disconnect is answered
// within 2 s and its end of input ends the adapter within 2 s, leaving nothing running; on
// standard input, --port and --socket alike. And a request of any size is taken without a word
// of anything dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    adapter, ADDRESS_CHECKED, checkEnvironment, clientOf, finish, getAction, gone, initialize,
    keepResponses, killAll, listening, mint, PEAK_RSS_BOUND_MIB, peakRssMiB, recordingClient, sleep,
    socketDir, startAdapter, startServer, startWithBreakpoints, target, tempDir, THREAD_CHECKED,
    validate, waitFor, within, writeTo,
} from './harness.mjs';

// Concurrent cases in one test. Each may leave a check for later (the schema check of what the
// adapter wrote blocks this process while it runs, which would stretch the others' timings); what
// is left of them goes once all of them are done.
async function together(t, cases, run) {
    const later = [];
    try {
        await Promise.all(cases.map((c) => t.test(c.name, async () => later.push(await run(c)))));
        for (const check of later) check?.();
    } finally {
        killAll();
    }
}

test('environment', () => checkEnvironment());

const END_MS = 2000;
// A burst sits in the pipe's or socket's buffers at once (over TCP nearly all of its 3 MiB), and
// the adapter reads through it before it can see what comes behind (the disconnect, the end of
// the input). Without a sanitiser the adapter ends within 0.9 s of the end of a burst over TCP;
// the address checker makes that reading some three times slower (1.7 s on two idle cores, past
// 2 s beside other tests), the thread checker some ten times.
const BURST_MS = THREAD_CHECKED ? 10000 : ADDRESS_CHECKED ? 4000 : END_MS;
// An ending request is answered once the main thread has worked through what was read before it:
// the end watch cuts the server 1 s after input began to wait (at once when it has waited that
// long already), and the requests held before the ending one are answered after the cut. That
// work took at most 0.13 s after the cut without a sanitiser and 0.86 s with the address checker
// (1,000 requests held); the thread checker makes it 8 to 25 times slower than the plain build,
// 0.82 s on a quiet machine and up to 2.3 s beside three other suites of its build (1,000
// requests; the disconnect alone up to 0.86 s). Its build gets a bound of its own.
const ANSWER_MS = THREAD_CHECKED ? 4000 : END_MS;
const SOURCE = 'MAIN.NXS';

// A stop at line 5, then an evaluation that the server takes and never answers.
const HOLDING = `${startWithBreakpoints(SOURCE, [5])}${getAction(SOURCE, 5)}
expect DBGEVAL ch 3
mark held
sleep 30000
`;

// A frame of the body's bytes as they are.
function frameOf(body) {
    const bytes = Buffer.from(body);
    return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`), bytes]);
}

function raw(message) {
    return frameOf(JSON.stringify(message));
}

// The requests a test writes itself, numbered apart from those the client numbers.
function numbering() {
    let next = 100000;
    return {
        request: (command, args) => ({ seq: next++, type: 'request', command, arguments: args }),
        next: () => next,
    };
}

// An adapter on the channel ('stdin', '--port' or '--socket'), stopped at a breakpoint, its server
// holding an evaluation. write() puts bytes on the editor's side of the channel as one write, and
// end() ends the editor's side; exited resolves with the adapter's exit status.
async function holding(dir, channel) {
    const server = await startServer(dir, HOLDING, { timeoutMs: 60000 });
    let s;
    if (channel === 'stdin') {
        const home = tempDir('home-');
        const session = await startAdapter(dir, home);
        await initialize(session.dc);
        s = { ...session, home, stream: session.child.stdin };
    } else {
        const where = channel === '--port' ? '0' : path.join(socketDir('backlog-'), 'dap.sock');
        // The address checker's quarantine of freed memory as startAdapter makes it, so that the
        // peak resident set is the adapter's own.
        const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
        const run = await listening([channel, where, `--log-file=${path.join(dir, 'adapter.log')}`],
            { ASAN_OPTIONS: asan });
        const { dc, socket } = await clientOf(run);
        s = { dc, home: run.home, child: run.child, exited: run.exited, stream: socket };
    }
    s.end = () => s.stream.end();
    // Checked once the timed part of every case is done: no more memory than any session may
    // hold, and nothing but valid DAP written.
    s.checks = () => {
        const peak = peakRssMiB(s.child);
        return () => {
            assert.ok(peak < PEAK_RSS_BOUND_MIB, `peak resident set ${peak.toFixed(1)} MiB`);
            fs.writeFileSync(path.join(dir, 'backlog.peak-rss'), `${peak.toFixed(1)} MiB\n`);
            validate(path.join(dir, 'backlog.out'), Buffer.concat(s.dc.recorded));
        };
    };
    s.responses = keepResponses(s.dc);
    s.write = (bytes) => writeTo(s.stream, bytes);
    s.seqs = numbering();
    const ws = tempDir('ws-');
    fs.writeFileSync(path.join(ws, SOURCE), '');
    await s.dc.setBreakpointsRequest({
        source: { name: SOURCE, path: path.join(ws, SOURCE) }, breakpoints: [{ line: 5 }],
    });
    const client = recordingClient(dir);
    const launched = await s.dc.launchRequest({
        program: 'P', ravlenBin: client.program, workspaceFolders: [ws],
        token: mint(s.home, { port: server.port }),
    });
    assert.equal(launched.success, true, launched.message);
    await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
    const held = s.seqs.request('evaluate', { expression: 'nHeld', frameId: 1, context: 'repl' });
    await s.write(raw(held));
    assert.ok(await waitFor(() => server.marked('held'), 10000), 'the server holds the evaluation');
    assert.ok(await waitFor(() => client.pid() !== 0), 'the client program runs');
    return { ...s, server, client, held: held.seq };
}

// Hovers, as an editor sends them while the user moves the mouse.
function hover(s, i, size = 0) {
    return raw(s.seqs.request('evaluate', {
        expression: `aItens[${i}]${'x'.repeat(size)}`, frameId: 1, context: 'hover',
    }));
}

// What is written behind the held evaluation before the ending.
const backlogs = [
    ...[64, 200, 1000].map((count) => ({
        name: `${count} requests written one by one`,
        async write(s) {
            for (let i = 0; i < count; i++) {
                await s.write(hover(s, i));
                // Each its own read, as a user's hovers come.
                await sleep(1);
            }
        },
    })),
    {
        name: 'a 3 MiB burst of requests',
        ms: BURST_MS,
        async write(s) {
            const requests = [];
            for (let size = 0; size < 3 * 1024 * 1024;) {
                requests.push(hover(s, requests.length, 200));
                size += requests[requests.length - 1].length;
            }
            await s.write(Buffer.concat(requests));
        },
    },
];

// The disconnect written whole, or a byte at a time.
async function disconnect(s, bytewise) {
    const message = s.seqs.request('disconnect', {});
    const bytes = raw(message);
    if (!bytewise) {
        await s.write(bytes);
    } else {
        for (const byte of bytes) {
            await s.write(Buffer.from([byte]));
            await sleep(1);
        }
    }
    return message.seq;
}

// Everything of the session has gone: the adapter has exited (with status 0) and the client
// program with it.
async function nothingLeft(s, ms = END_MS) {
    assert.equal(await within(s.exited, 'the adapter\'s exit', ms), 0);
    assert.ok(await gone(s.client.pid(), END_MS), 'the client program has ended');
}

const cases = [
    ...backlogs.map((backlog) => ({ name: `disconnect after ${backlog.name}`, backlog })),
    { name: 'a disconnect written a byte at a time', bytewise: true },
    { name: 'a disconnect written a byte at a time after 200 requests', backlog: backlogs[1], bytewise: true },
];

for (const channel of ['stdin', '--port', '--socket']) {
    test(`${channel}: the server holding an evaluation, the editor's disconnect is answered within 2 s`, { concurrency: 3 }, async (t) => {
        await together(t, cases, async (c) => {
            const dir = tempDir('backlog-');
            const s = await holding(dir, channel);
            // Read as it comes, whatever the main thread waits for: an editor writing to the
            // adapter is never held up.
            const first = s.seqs.next();
            if (c.backlog) await within(c.backlog.write(s), 'the requests written', 10000);
            const last = s.seqs.next();
            const seq = await disconnect(s, c.bytewise);
            const started = Date.now();
            assert.ok(await waitFor(() => s.responses.has(seq), c.backlog?.ms ?? ANSWER_MS),
                `the disconnect is answered (${Date.now() - started} ms)`);
            t.diagnostic(`${c.name}: answered in ${Date.now() - started} ms`);
            assert.equal(s.responses.get(seq).success, true);
            assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated'), ANSWER_MS));
            // Everything written before it was answered: taken in turn, or at once as busy.
            assert.ok(s.responses.has(s.held));
            const unanswered = [];
            for (let n = first; n < last; n++) if (!s.responses.has(n)) unanswered.push(n);
            assert.deepEqual(unanswered, []);
            const checks = s.checks();
            s.end();
            await nothingLeft(s);
            return checks;
        });
    });

    test(`${channel}: the end of the editor's input after a backlog ends the adapter within 2 s`, { concurrency: 3 }, async (t) => {
        await together(t, backlogs, async (backlog) => {
            const dir = tempDir('backlog-end-');
            const s = await holding(dir, channel);
            await within(backlog.write(s), 'the requests written', 10000);
            const checks = s.checks();
            const ended = Date.now();
            s.end();
            await nothingLeft(s, backlog.ms);
            const took = Date.now() - ended;
            t.diagnostic(`${backlog.name}: the adapter ended ${took} ms after the input`);
            return checks;
        });
    });
}

// An editor that stops reading what the adapter writes (its pipe or socket full) and goes on
// writing: 6,000 requests behind a stuck server, then a disconnect. No thread that reads the
// editor waits on its reading: the disconnect is acted on (the client program is ended) within
// 2 s, and the end of the input ends the adapter within 2 s though answers are left that nobody
// takes; nothing of the session is left. A pipe takes the disconnect once the adapter has read
// nearly all of what came before it; a socket's buffers hold the whole burst (770 KB) at once,
// which the adapter reads through before it sees the disconnect, as a burst's bound allows.
for (const channel of ['stdin', '--port', '--socket']) {
    test(`${channel}: an editor that does not read still has its disconnect acted on, and its end ends the adapter`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('backlog-unread-');
        const s = await holding(dir, channel);
        (channel === 'stdin' ? s.child.stdout : s.stream).pause();
        const requests = [];
        for (let i = 0; i < 6000; i++) requests.push(hover(s, i));
        await within(s.write(Buffer.concat(requests)), 'the requests written', 10000);
        await s.write(raw(s.seqs.request('disconnect', { terminateDebuggee: true })));
        const written = Date.now();
        const bound = channel === 'stdin' ? ANSWER_MS : BURST_MS;
        assert.ok(await gone(s.client.pid(), bound), 'the disconnect ends the client program');
        t.diagnostic(`the disconnect was acted on ${Date.now() - written} ms after it was written`);
        const ended = Date.now();
        s.end();
        assert.equal(await within(s.exited, 'the adapter\'s exit', END_MS), 0);
        t.diagnostic(`the adapter ended ${Date.now() - ended} ms after its input`);
        // What it could not write on standard output is said, not waited for.
        if (channel === 'stdin') {
            assert.match(fs.readFileSync(path.join(dir, 'adapter.log'), 'utf8'),
                /\d+ bytes written to standard output were dropped at the end: the client did not take them within 500 ms/);
        }
    });
}

// A frame that the JSON reader refuses is no disconnect, whatever it says: while the server holds
// an evaluation, disconnects that are not valid JSON, hold invalid UTF-8 or nest deeper than the
// reader allows leave the session alone (the server is not cut: the evaluation still waits past
// the end watch's grace, and no terminated comes), and are said to be dropped once the main
// thread gets to them (no seq is read from text that is not JSON). The real disconnect after
// them, and after a body that does not begin with '{', ends the session within 2 s.
test('stdin: refused frames that name disconnect leave the session alone; the real one ends it', async (t) => {
    t.after(() => killAll());
    const dir = tempDir('backlog-refused-');
    const s = await holding(dir, 'stdin');
    const head = (seq) => `{"seq":${seq},"type":"request","command":"disconnect","arguments":`;
    const refused = [
        [200001, `${head(200001)}{"restart":01}}`, /not valid JSON/],
        [200002, Buffer.concat([Buffer.from(`${head(200002)}{"x":"`), Buffer.from([0xff, 0xfe]),
            Buffer.from('"}}')]), /not valid JSON/],
        [200003, `${head(200003)}{"x":${'['.repeat(2000)}${']'.repeat(2000)}}}`, /not valid JSON/],
    ];
    for (const [, body] of refused) await s.write(frameOf(body));
    await s.write(Buffer.from('Content-Length: 5\r\n\r\n[1,2]'));
    await sleep(1500);
    assert.ok(!s.responses.has(s.held), 'the server still holds the evaluation: nothing was cut');
    assert.ok(!s.dc.events.some((e) => e.event === 'terminated'));
    const seq = await disconnect(s, false);
    const started = Date.now();
    assert.ok(await waitFor(() => s.responses.has(seq), ANSWER_MS),
        `the disconnect is answered (${Date.now() - started} ms)`);
    assert.equal(s.responses.get(seq).success, true);
    assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated'), ANSWER_MS));
    const said = s.dc.events.filter((e) => e.event === 'output' && e.body.category === 'important')
        .map((e) => e.body.output);
    for (const [n, , message] of refused) {
        assert.ok(!s.responses.has(n), `${n} is answered under a seq read from text`);
        assert.ok(said.some((text) => message.test(text) &&
            text.includes('it seems to be the request "disconnect", whose seq could not be read')),
        `${n} said: ${JSON.stringify(said)}`);
    }
    const check = s.checks();
    s.end();
    await nothingLeft(s);
    check();
});

// A request of 10,000 bytes or more has a Content-Length of five digits or more, which may come
// with leading zeros: each is taken whole and answered, and nothing says a message was dropped.
test('long requests and padded lengths are taken without a word of anything dropped', async (t) => {
    t.after(() => killAll());
    const dir = tempDir('backlog-long-');
    const s = await startAdapter(dir, tempDir('home-'));
    await initialize(s.dc);
    const responses = keepResponses(s.dc);
    const { request } = numbering();
    const json = (message) => JSON.stringify(message);
    const lines = Array.from({ length: 1500 }, (_, i) => ({ line: i + 1 }));
    const big = request('setBreakpoints', { source: { name: SOURCE, path: path.join(dir, SOURCE) }, breakpoints: lines });
    const exact = request('evaluate', { expression: 'x'.repeat(10077 - json(request('evaluate', { expression: '' })).length) });
    const small = request('threads');
    const sent = [
        [big, `${Buffer.byteLength(json(big))}`],
        [exact, `${Buffer.byteLength(json(exact))}`],
        [small, `000${Buffer.byteLength(json(small))}`],
    ];
    assert.equal(Buffer.byteLength(json(exact)), 10077);
    for (const [message, length] of sent) {
        await writeTo(s.child.stdin, Buffer.from(`Content-Length: ${length}\r\n\r\n${json(message)}`));
    }
    assert.ok(await waitFor(() => sent.every(([m]) => responses.has(m.seq)), 5000), 'each is answered');
    const important = s.dc.events.filter((e) => e.event === 'output' && e.body.category === 'important');
    assert.deepEqual(important.map((e) => e.body.output), []);
    await finish(s, dir, 'backlog-long');
});

// Reads the stream at a fixed pace, as a slow client does: what is buffered every 8 ms (16 KiB at
// most, some 2 MB/s), once start() is called. The responses read so far, each request's in a
// list of its own.
function readSlowly(stream) {
    stream.pause();
    let bytes = Buffer.alloc(0);
    const answers = new Map();
    let timer;
    const start = () => {
        timer = setInterval(() => {
            const chunk = stream.read();
            if (!chunk) return;
            bytes = Buffer.concat([bytes, chunk]);
            for (;;) {
                const blank = bytes.indexOf('\r\n\r\n');
                if (blank < 0) break;
                const length = Number(bytes.subarray(0, blank).toString('latin1').match(/^Content-Length: (\d+)$/)[1]);
                if (bytes.length < blank + 4 + length) break;
                const message = JSON.parse(bytes.subarray(blank + 4, blank + 4 + length).toString('utf8'));
                if (message.type === 'response') {
                    answers.set(message.request_seq, [...(answers.get(message.request_seq) ?? []), message]);
                }
                bytes = bytes.subarray(blank + 4 + length);
            }
        }, 8);
    };
    return { answers, start, stop: () => clearInterval(timer) };
}

// A client that reads everything, only more slowly than the adapter writes, and keeps its input
// open: 800 setBreakpoints of 100 lines, whose answers (9 KB each, 7 MB in all) pile up past the
// 4 MiB that pause the main thread, while the reader turns away what comes past its own bound.
// The client writes them all, and begins to read once the reader has begun to turn them away
// (the log says so), at 2 MB/s. Every request gets exactly one answer, taken or busy: the
// answers owed while the client took nothing are written once it has read enough, on standard
// input and on a socket alike.
for (const channel of ['stdin', '--socket']) {
    test(`${channel}: a client that reads at a fixed slow pace gets one answer to every request, taken or busy`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('backlog-slow-');
        const log = path.join(dir, 'adapter.log');
        let s;
        if (channel === 'stdin') {
            const child = spawn(adapter, [`--log-file=${log}`],
                { env: { ...process.env, HOME: tempDir('home-') }, stdio: ['pipe', 'pipe', 'inherit'] });
            t.after(() => child.kill('SIGKILL'));
            s = {
                stream: child.stdout, write: (b) => writeTo(child.stdin, b), end: () => child.stdin.end(),
                exited: new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code))),
            };
        } else {
            const run = await listening(['--socket', path.join(socketDir('slow-'), 'dap.sock'), `--log-file=${log}`]);
            const socket = net.createConnection(...target(run));
            await new Promise((resolve, reject) => socket.on('connect', resolve).on('error', reject));
            s = { stream: socket, write: (b) => writeTo(socket, b), end: () => socket.end(), exited: run.exited };
        }
        const reader = readSlowly(s.stream);
        const count = 800;
        const breakpoints = Array.from({ length: 100 }, (_, i) => ({ line: i + 1 }));
        const requests = [];
        for (let seq = 1; seq <= count; seq++) {
            requests.push(raw({ seq, type: 'request', command: 'setBreakpoints',
                arguments: { source: { name: SOURCE, path: path.join(dir, SOURCE) }, breakpoints } }));
        }
        await s.write(Buffer.concat(requests));
        assert.ok(await waitFor(() => fs.existsSync(log)
            && fs.readFileSync(log, 'utf8').includes('the next ones are answered at once, as busy'), 30000),
        'the reader turns requests away');
        reader.start();
        assert.ok(await waitFor(() => reader.answers.size === count, 60000),
            `${reader.answers.size} of ${count} requests answered`);
        let busy = 0;
        for (let seq = 1; seq <= count; seq++) {
            const [answer, ...again] = reader.answers.get(seq);
            assert.deepEqual(again, [], `request ${seq} answered twice`);
            if (!answer.success) {
                assert.match(answer.message, /^The request "setBreakpoints" was not taken: the adapter is busy/);
                busy++;
            }
        }
        t.diagnostic(`${busy} of ${count} answered as busy`);
        assert.ok(busy > 0, 'the reader turned some away');
        reader.stop();
        s.end();
        s.stream.resume();
        assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
        assert.doesNotMatch(fs.readFileSync(log, 'utf8'), /[1-9]\d* were dropped (past their bound|with their answers)/);
    });
}
