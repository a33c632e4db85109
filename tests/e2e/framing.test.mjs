// The header part of a frame as DAP's base protocol has it, in the forms clients write it, on
// every channel the adapter serves (standard input, --port, --socket): each request is answered,
// and nothing is said to be dropped. On standard input a header part that the adapter cannot
// take is said, and the frame behind it is answered; a length counted wrong costs its own frame
// alone; a socket's client that writes a header part that is not DAP is closed, since nothing
// but a client that speaks DAP may drive a session, once the answers to what it sent before
// have gone out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
    adapter, checkEnvironment, clientOf, frames, initialize, keepResponses, killAll, listening,
    python, socketDir, startAdapter, tempDir, validate, waitFor, within, writeTo,
} from './harness.mjs';

// The bytes as whole frames: each header, then its body's bytes, up to the last byte.
function wholeFrames(bytes) {
    let at = 0;
    let count = 0;
    while (at < bytes.length) {
        const blank = bytes.indexOf('\r\n\r\n', at);
        assert.ok(blank > at, `a header at ${at} of ${bytes.length}`);
        const length = Number(bytes.subarray(at, blank).toString('latin1').match(/^Content-Length: (\d+)$/)[1]);
        assert.ok(blank + 4 + length <= bytes.length,
            `the last frame is cut: ${bytes.length - blank - 4} of its ${length} bytes came`);
        JSON.parse(bytes.subarray(blank + 4, blank + 4 + length).toString('utf8'));
        at = blank + 4 + length;
        count++;
    }
    return count;
}

test('environment', () => checkEnvironment());

// A threads request numbered seq, framed by header(length) with the body's bytes as they are.
function framed(seq, header, pad = '') {
    const body = Buffer.from(`${pad}{"seq":${seq},"type":"request","command":"threads"}`);
    return Buffer.concat([Buffer.from(`${header(body.length)}\r\n\r\n`), body]);
}

const FORMS = [
    ['Content-Type after Content-Length',
        (n) => `Content-Length: ${n}\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8`],
    ['Content-Type before it', (n) => `Content-Type: application/json\r\nContent-Length: ${n}`],
    ['names in lower case', (n) => `content-length: ${n}\r\ncontent-type: application/json`],
    ['no blank after the colon', (n) => `Content-Length:${n}`],
    ['a body that begins with a blank', (n) => `Content-Length: ${n}`, ' \r\n'],
];

// The adapter on the channel, initialised by a client: write() puts bytes on the client's side,
// end() ends it; exited resolves with the adapter's exit status.
async function serving(channel, dir) {
    if (channel === 'stdin') {
        const s = await startAdapter(dir, tempDir('home-'));
        await initialize(s.dc);
        return { ...s, write: (b) => writeTo(s.child.stdin, b), end: () => s.child.stdin.end() };
    }
    const where = channel === '--port' ? '0' : path.join(socketDir('framing-'), 'dap.sock');
    const run = await listening([channel, where, `--log-file=${path.join(dir, 'adapter.log')}`]);
    const { dc, socket } = await clientOf(run);
    return {
        dc, socket, child: run.child, exited: run.exited, write: (b) => writeTo(socket, b),
        end: () => socket.end(),
    };
}

// Ends the session as an editor does (a disconnect, then the end of its input), and checks that
// the adapter exits and wrote valid DAP only.
async function disconnected(s, dir, name) {
    await s.dc.disconnectRequest({});
    s.end();
    assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
    validate(path.join(dir, `${name}.out`), Buffer.concat(s.dc.recorded));
}

for (const channel of ['stdin', '--port', '--socket']) {
    test(`${channel}: every form of the header part is taken`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-');
        const s = await serving(channel, dir);
        const responses = keepResponses(s.dc);
        // One write each, then all of them in one write.
        const seqs = [];
        let seq = 100000;
        const all = [];
        for (const [, header, pad] of FORMS) {
            seqs.push(seq);
            await s.write(framed(seq++, header, pad));
            seqs.push(seq);
            all.push(framed(seq++, header, pad));
        }
        await s.write(Buffer.concat(all));
        assert.ok(await waitFor(() => seqs.every((n) => responses.has(n)), 5000),
            `unanswered: ${seqs.filter((n) => !responses.has(n)).join(', ')}`);
        for (const n of seqs) {
            assert.equal(responses.get(n).command, 'threads');
            assert.equal(responses.get(n).success, true, responses.get(n).message);
        }
        const important = s.dc.events.filter((e) => e.event === 'output' && e.body.category === 'important');
        assert.deepEqual(important.map((e) => e.body.output), []);
        await disconnected(s, dir, 'framing');
    });
}

// Header parts that cannot be taken, on standard input: each is said in an important output,
// and the frame on the next line is answered.
test('stdin: a header part that cannot be taken is said, and the frame behind it is answered', async (t) => {
    t.after(() => killAll());
    const dir = tempDir('framing-bad-');
    const s = await serving('stdin', dir);
    const responses = keepResponses(s.dc);
    const bad = [
        ['Host: 127.0.0.1\r\n', /the header line \(\d+ bytes?, not shown\), which is not a DAP header/],
        ['Content-Length: 12x\r\n\r\n', /the Content-Length \(3 bytes, not shown\), which is not a length/],
        ['Content-Type: text/plain\r\n\r\n', /a header without Content-Length/],
    ];
    let seq = 200000;
    for (const [part, said] of bad) {
        const before = s.dc.events.length;
        await s.write(Buffer.concat([Buffer.from(part), framed(seq, (n) => `Content-Length: ${n}`)]));
        const n = seq++;
        assert.ok(await waitFor(() => responses.has(n), 5000), `${part}: the frame behind it`);
        const told = s.dc.events.slice(before).filter((e) => e.event === 'output'
            && e.body.category === 'important').map((e) => e.body.output);
        assert.equal(told.length, 1, told.join(''));
        assert.match(told[0], /^A message from the client was dropped: its header part is not DAP \(/);
        assert.match(told[0], said);
    }
    await disconnected(s, dir, 'framing-bad');
});

// A frame whose Content-Length an editor counted wrong: in characters rather than bytes (one
// "não"), or with a zero byte that something between dropped. Its frame is refused and answered,
// and the 50 requests written behind it in the same write, and the disconnect behind them, are
// answered as if nothing had happened; the adapter then ends within 2 s of its input.
for (const [name, miscounted] of [
    ['a length counted in characters', () => {
        const body = '{"seq":1000,"type":"request","command":"evaluate","arguments":{"expression":"não"}}';
        return `Content-Length: ${body.length}\r\n\r\n${body}`;
    }],
    ['a zero byte in the body', () => {
        const body = '{"seq":1000,"type":"request","command":"evaluate","arguments":{"expression":"x\0"}}';
        return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    }],
]) {
    test(`stdin: ${name} costs that frame alone, and a disconnect behind it is answered within 2 s`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-miscounted-');
        const s = await serving('stdin', dir);
        const responses = keepResponses(s.dc);
        const frames = [Buffer.from(miscounted())];
        for (let seq = 1001; seq <= 1050; seq++) frames.push(framed(seq, (n) => `Content-Length: ${n}`));
        const disconnect = Buffer.from('{"seq":1051,"type":"request","command":"disconnect","arguments":{}}');
        frames.push(Buffer.from(`Content-Length: ${disconnect.length}\r\n\r\n`), disconnect);
        await s.write(Buffer.concat(frames));
        const written = Date.now();
        assert.ok(await waitFor(() => responses.has(1051), 2000), 'the disconnect answered within 2 s');
        t.diagnostic(`the disconnect was answered ${Date.now() - written} ms after it was written`);
        const unanswered = [];
        for (let seq = 1001; seq <= 1050; seq++) {
            if (!responses.get(seq)?.success) unanswered.push(seq);
        }
        assert.deepEqual(unanswered, []);
        assert.equal(responses.get(1000).success, false, 'the miscounted request is refused');
        assert.match(responses.get(1000).message, /not valid JSON/);
        const ended = Date.now();
        s.end();
        assert.equal(await within(s.exited, 'the adapter\'s exit', 2000), 0);
        t.diagnostic(`the adapter ended ${Date.now() - ended} ms after its input`);
        validate(path.join(dir, 'framing-miscounted.out'), Buffer.concat(s.dc.recorded));
    });
}

// Two lengths counted long in a row, as a client that counts UTF-16 units and a zero byte that
// something dropped make them: the first, counted twice, holds the second's frame and the header
// of the disconnect behind it; the second runs a byte into that header. Each is refused with its
// seq, and the disconnect is answered and ends the session, on standard input and on a socket.
for (const channel of ['stdin', '--socket']) {
    test(`${channel}: a disconnect behind two lengths counted long is answered and ends the session`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-twice-');
        const s = await serving(channel, dir);
        const responses = keepResponses(s.dc);
        const evaluate = (seq, expression) => Buffer.from(JSON.stringify(
            { seq, type: 'request', command: 'evaluate', arguments: { expression } }));
        const long = evaluate(2000, 'x'.repeat(200));
        const short = evaluate(2001, 'y');
        const disconnect = Buffer.from('{"seq":2002,"type":"request","command":"disconnect","arguments":{}}');
        await s.write(Buffer.concat([
            Buffer.from(`Content-Length: ${2 * long.length}\r\n\r\n`), long,
            Buffer.from(`Content-Length: ${short.length + 1}\r\n\r\n`), short,
            Buffer.from(`Content-Length: ${disconnect.length}\r\n\r\n`), disconnect,
        ]));
        assert.ok(await waitFor(() => responses.has(2002), 5000), 'the disconnect is answered');
        assert.equal(responses.get(2002).success, true);
        for (const seq of [2000, 2001]) {
            assert.equal(responses.get(seq)?.success, false, `${seq} refused`);
            assert.match(responses.get(seq).message, /^The request "evaluate" was not taken: /);
        }
        s.end();
        assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
    });
}

// VS Code writes a request's seq last. A body counted in characters ("é", "€", "€é": 1 to 3 bytes
// short) then ends inside its seq, whose rest lies behind it: request 77 behind request 7 must
// be refused as 77, never as 7 (7 would get two answers and 77 none). Each seq is answered once,
// and the transcript is valid DAP.
for (const [text, short] of [['é', 1], ['€', 2], ['€é', 3]]) {
    test(`stdin: a seq-last request counted ${short} short behind one whose seq begins its own is refused under its seq`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-seq-');
        const s = await serving('stdin', dir);
        const evaluate = (seq) => Buffer.from(JSON.stringify(
            { command: 'evaluate', arguments: { expression: text, context: 'repl' }, type: 'request', seq }));
        const framedAs = (body, length) => Buffer.concat([Buffer.from(`Content-Length: ${length}\r\n\r\n`), body]);
        const miscounted = evaluate(77);
        assert.equal(miscounted.length - miscounted.toString('utf8').length, short);
        await s.write(Buffer.concat([
            framedAs(evaluate(7), evaluate(7).length),
            framedAs(miscounted, miscounted.toString('utf8').length),
            framedAs(evaluate(777), evaluate(777).length),
        ]));
        const answers = () => frames(Buffer.concat(s.dc.recorded))
            .filter((m) => m.type === 'response' && m.command === 'evaluate');
        assert.ok(await waitFor(() => answers().length >= 3, 5000), JSON.stringify(answers()));
        const bySeq = new Map();
        for (const answer of answers()) bySeq.set(answer.request_seq, [...(bySeq.get(answer.request_seq) ?? []), answer]);
        assert.deepEqual([...bySeq.keys()].sort((a, b) => a - b), [7, 77, 777]);
        for (const [seq, list] of bySeq) assert.equal(list.length, 1, `${seq} answered ${list.length} times`);
        assert.equal(bySeq.get(77)[0].success, false);
        assert.match(bySeq.get(77)[0].message, /^The request "evaluate" was not taken: it is not valid JSON/);
        await disconnected(s, dir, 'framing-seq');
    });
}

// Only a whole header line ends what a miscounted body leaves behind it. A seq-last request
// counted in characters whose text holds a header's name (in the body's last bytes, or in the
// bytes behind its count) or a header with its line ends escaped is answered under its own seq
// as soon as it has come, with nothing written behind it, on every channel; a socket's client is
// not closed for it, and the request behind it is answered too.
for (const channel of ['stdin', '--port', '--socket']) {
    for (const [name, expression] of [
        ['its last bytes hold a header\'s name', 'não headers["Content-Length"]'],
        ['the bytes behind its count hold a header\'s name', `${'ã'.repeat(80)} headers["Content-Length"]`],
        ['it holds a header with its line ends escaped', 'não\r\nContent-Length: 12\r\n\r\n{'],
    ]) {
        test(`${channel}: a request counted in characters is answered under its seq when ${name}`, async (t) => {
            t.after(() => killAll());
            const dir = tempDir('framing-header-text-');
            const s = await serving(channel, dir);
            const evaluate = (seq) => Buffer.from(JSON.stringify(
                { command: 'evaluate', arguments: { expression, context: 'repl' }, type: 'request', seq }));
            const framedAs = (body, length) => Buffer.concat([Buffer.from(`Content-Length: ${length}\r\n\r\n`), body]);
            const answers = () => frames(Buffer.concat(s.dc.recorded))
                .filter((m) => m.type === 'response' && m.command === 'evaluate');
            const miscounted = evaluate(77);
            await s.write(Buffer.concat([
                framedAs(evaluate(7), evaluate(7).length),
                framedAs(miscounted, miscounted.toString('utf8').length),
            ]));
            assert.ok(await waitFor(() => answers().some((a) => a.request_seq === 77), 5000),
                `77 answered with nothing behind it: ${JSON.stringify(answers())}`);
            await s.write(framedAs(evaluate(777), evaluate(777).length));
            assert.ok(await waitFor(() => answers().length >= 3, 5000), JSON.stringify(answers()));
            assert.deepEqual(answers().map((a) => a.request_seq).sort((a, b) => a - b), [7, 77, 777]);
            const refused = answers().find((a) => a.request_seq === 77);
            assert.equal(refused.success, false);
            assert.match(refused.message, /^The request "evaluate" was not taken: it is not valid JSON .*; its Content-Length \(\d+\) falls \d+ bytes short of the message, which the bytes behind it complete\.$/);
            assert.ok(!frames(Buffer.concat(s.dc.recorded)).some((m) => m.event === 'output' && m.body.category === 'important'),
                'nothing is said to be dropped');
            await disconnected(s, dir, 'framing-header-text');
        });
    }
}

// Junk costs its sender alone: 10 MB of headers nested in bodies (each announcing 16 MB, each
// cut by the next) is said in a few important outputs and one count, not one for each, and the
// request behind them is answered.
test('stdin: 10 MB of nested headers are said a few times, and the request behind them is answered', async (t) => {
    t.after(() => killAll());
    const dir = tempDir('framing-nested-');
    const s = await serving('stdin', dir);
    const responses = keepResponses(s.dc);
    const before = s.dc.events.length;
    const nested = Buffer.from('Content-Length: 16000000\r\n\r\n{');
    const junk = Buffer.concat(new Array(Math.floor(10 * 1024 * 1024 / nested.length)).fill(nested));
    await s.write(Buffer.concat([junk, framed(400000, (n) => `Content-Length: ${n}`)]));
    assert.ok(await waitFor(() => responses.has(400000), 60000), 'the request behind the junk');
    assert.equal(responses.get(400000).success, true);
    const told = s.dc.events.slice(before).filter((e) => e.event === 'output'
        && e.body.category === 'important').map((e) => e.body.output);
    assert.equal(told.length, 5, told.join(''));
    assert.match(told[0], /^A message from the client was dropped: its Content-Length \(16000000\) runs past the next header/);
    assert.match(told[4], /^\d+ more messages from the client were dropped after the last one said: only the first 4 of a run are said one by one\.\n$/);
    await disconnected(s, dir, 'framing-nested');
});

// Standard output a terminal that stops reading (a paused terminal, a multiplexer in copy mode):
// the adapter's writes to it would wait. Nothing but the writing waits on it: the requests are
// read, the disconnect is taken, and the end of the input ends the adapter within 2 s, saying
// what it could not write. The terminal here is a pseudo-terminal whose other side nobody reads.
test('stdin: standard output a terminal that nobody reads, the end of input ends the adapter within 2 s', async (t) => {
    t.after(() => killAll());
    const dir = tempDir('framing-pty-');
    const log = path.join(dir, 'adapter.log');
    // Holds the terminal's other side open, unread, until the adapter has ended.
    const script = [
        'import os, pty, subprocess, sys',
        'master, slave = pty.openpty()',
        'p = subprocess.Popen(sys.argv[1:], stdin=0, stdout=slave)',
        'os.close(slave)',
        'print("adapter", p.pid, flush=True)',
        'print("exit", p.wait(), flush=True)',
    ].join('\n');
    const child = spawn(python, ['-c', script, adapter, `--log-file=${log}`],
        { env: { ...process.env, HOME: tempDir('home-') }, stdio: ['pipe', 'pipe', 'inherit'] });
    t.after(() => child.kill('SIGKILL'));
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    assert.ok(await waitFor(() => /adapter \d+\n/.test(out), 10000), out);
    t.after(() => { try { process.kill(Number(out.match(/adapter (\d+)/)[1]), 'SIGKILL'); } catch {} });
    // Many times what a terminal holds in answers, then a disconnect.
    const frames = [];
    for (let seq = 1; seq <= 3000; seq++) frames.push(framed(seq, (n) => `Content-Length: ${n}`));
    const disconnect = Buffer.from('{"seq":3001,"type":"request","command":"disconnect","arguments":{}}');
    frames.push(Buffer.from(`Content-Length: ${disconnect.length}\r\n\r\n`), disconnect);
    await writeTo(child.stdin, Buffer.concat(frames));
    assert.ok(await waitFor(() => fs.existsSync(log)
        && fs.readFileSync(log, 'utf8').includes('REQUEST RECEIVED: "disconnect"'), 10000),
    'the disconnect taken');
    const ended = Date.now();
    child.stdin.end();
    assert.ok(await waitFor(() => /exit -?\d+\n/.test(out), 2000), 'the adapter\'s exit within 2 s');
    t.diagnostic(`the adapter ended ${Date.now() - ended} ms after its input`);
    assert.equal(out.match(/exit (-?\d+)/)[1], '0');
    assert.match(fs.readFileSync(log, 'utf8'),
        /\d+ bytes written to standard output were dropped at the end: the client did not take them within 500 ms/);
});

// On a socket, a client whose later header part is not DAP is closed, and the adapter ends with
// its session; what it sent before that is answered, also when it came in the same write, and
// the answers reach the client before the connection closes.
for (const channel of ['--port', '--socket']) {
    test(`${channel}: a client whose header part is not DAP is closed, after its earlier requests`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-refused-');
        const s = await serving(channel, dir);
        const responses = keepResponses(s.dc);
        // Closed once everything it was sent has been read here.
        const closed = new Promise((resolve) => s.socket.once('close', resolve));
        const before = [];
        for (let seq = 300000; seq < 300030; seq++) before.push(framed(seq, (n) => `content-length:${n}`));
        await s.write(Buffer.concat([...before, Buffer.from('Host: 127.0.0.1\r\n\r\n'),
            framed(300100, (n) => `Content-Length: ${n}`)]));
        assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
        await closed;
        const unanswered = [];
        for (let seq = 300000; seq < 300030; seq++) {
            if (!responses.get(seq)?.success) unanswered.push(seq);
        }
        assert.deepEqual(unanswered, [], 'the requests before it are answered');
        assert.ok(!responses.has(300100), 'nothing after it is served');
        assert.match(fs.readFileSync(path.join(dir, 'adapter.log'), 'utf8'),
            /Closed the DAP client's connection from .*: it no longer speaks DAP \(the header line \(\d+ bytes?, not shown\), which is not a DAP header/);
    });
}

// An editor that ends its input before it reads the answers, and reads them once the adapter has
// gone: what it finds ends with a whole frame, whatever its standard output is (a socket pair, as
// node and VS Code start an adapter, one whose send buffer its holder made small, or a pipe). The answers (1,000 of them, 15 MB) are far more
// than either holds; what did not fit is dropped at the end, whole frames at a time.
for (const [name, via] of [
    ['a socket pair', []],
    // A socket pair whose send buffer its holder made small: 4 KiB, which the kernel doubles.
    ['a socket pair with a send buffer of 4 KiB', [python, '-c', [
        'import socket, subprocess, sys',
        'mine, its = socket.socketpair()',
        'its.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)',
        'p = subprocess.Popen(sys.argv[1:], stdin=0, stdout=its.fileno())',
        'its.close()',
        'p.wait()',
        'while True:',
        '    b = mine.recv(65536)',
        '    if not b: break',
        '    sys.stdout.buffer.write(b)',
        'sys.stdout.flush()',
        'sys.exit(p.returncode)',
    ].join('\n')]],
    // Holds a pipe as the adapter's standard output, and reads it once the adapter has exited.
    ['a pipe', [python, '-c', [
        'import os, subprocess, sys',
        'r, w = os.pipe()',
        'p = subprocess.Popen(sys.argv[1:], stdin=0, stdout=w)',
        'os.close(w)',
        'p.wait()',
        'while True:',
        '    b = os.read(r, 65536)',
        '    if not b: break',
        '    sys.stdout.buffer.write(b)',
        'sys.stdout.flush()',
        'sys.exit(p.returncode)',
    ].join('\n')]],
]) {
    test(`stdin: input ended before the answers are read, ${name} holds whole frames only`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-end-');
        const [program, ...rest] = [...via, adapter, `--log-file=${path.join(dir, 'adapter.log')}`];
        const child = spawn(program, rest,
            { env: { ...process.env, HOME: tempDir('home-') }, stdio: ['pipe', 'pipe', 'inherit'] });
        t.after(() => child.kill('SIGKILL'));
        // Read once the adapter has gone: until then what is buffered stays (a stream nobody
        // listens to would be drained at the exit).
        child.stdout.on('readable', () => {});
        const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
        // Answers of many sizes, up to 35 KB: more than one write puts in either whole. The first
        // is small, so that what a small send buffer holds after it leaves room for a part of the
        // next write.
        const frames = [];
        for (let seq = 1; seq <= 1000; seq++) {
            const breakpoints = Array.from({ length: ((seq - 1) * 137) % 300 }, (_, i) => ({ line: i + 1 }));
            const body = Buffer.from(JSON.stringify({ seq, type: 'request', command: 'setBreakpoints',
                arguments: { source: { path: path.join(dir, 'A.NXS') }, breakpoints } }));
            frames.push(Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body);
        }
        await writeTo(child.stdin, Buffer.concat(frames));
        child.stdin.end();
        assert.equal(await within(exited, 'the adapter\'s exit', 10000), 0);
        const read = [];
        for await (const chunk of child.stdout) read.push(chunk);
        const count = wholeFrames(Buffer.concat(read));
        t.diagnostic(`${count} whole frames`);
        assert.ok(count > 0);
        assert.match(fs.readFileSync(path.join(dir, 'adapter.log'), 'utf8'),
            /\d+ bytes written to standard output were dropped at the end/);
    });
}

// Started with its standard output closed, and a log file: the log, the first file opened, would
// take descriptor 1 and the DAP stream with it. On standard input the adapter refuses to start,
// in words on standard error, since no answer could reach the editor; served on a socket, it
// serves its client, and the log holds no frame however the session ends. Standard input closed
// is an input that has ended.
test('standard output closed, with a log file: no frame in the log', async (t) => {
    t.after(() => killAll());
    const closed = ['/bin/sh', '-c', 'exec "$0" "$@" >&-'];
    // Standard input.
    const dir = tempDir('framing-closed-');
    const log = path.join(dir, 'adapter.log');
    const [program, ...rest] = [...closed, adapter, `--log-file=${log}`];
    const refused = spawnSync(program, rest, { input: framed(1, (n) => `Content-Length: ${n}`),
        encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: tempDir('home-') } });
    assert.equal(refused.status, 1, refused.stderr);
    assert.equal(refused.stderr, 'nexal-dap: standard output is closed: the DAP stream would go '
        + 'nowhere (start the adapter with its standard output open, or serve a socket with --port '
        + 'or --socket)\n');
    assert.ok(!fs.existsSync(log) || !fs.readFileSync(log, 'latin1').includes('Content-Length:'));
    // Standard input closed: an input that ends at once, which ends the session as usual; the
    // log, opened where descriptor 0 was free, is not read as the input.
    const noInput = path.join(dir, 'no-input.log');
    const [shell, ...args] = ['/bin/sh', '-c', 'exec "$0" "$@" <&-', adapter, `--log-file=${noInput}`];
    const ended = spawnSync(shell, args,
        { encoding: 'latin1', timeout: 20000, env: { ...process.env, HOME: tempDir('home-') } });
    assert.equal(ended.status, 0, ended.stderr);
    assert.equal(ended.stdout, '');
    assert.match(fs.readFileSync(noInput, 'latin1'), /standard input has ended/);
    // A socket's client, served to its end, and a disconnect that the adapter answers to nobody.
    const socketLog = path.join(dir, 'socket.log');
    const run = await listening(['--socket', path.join(socketDir('closed-'), 'dap.sock'),
        `--log-file=${socketLog}`], {}, closed);
    const { dc, socket } = await clientOf(run);
    assert.equal((await dc.threadsRequest()).success, true);
    await writeTo(socket, framed(2, (n) => `Content-Length: ${n}`));
    socket.destroy();
    assert.equal(await within(run.exited, 'the adapter\'s exit', 5000), 0);
    const text = fs.readFileSync(socketLog, 'latin1');
    assert.match(text, /DAP Snd/);
    assert.ok(!text.includes('Content-Length:'), 'a frame in the log');
});
