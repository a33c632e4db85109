// The header part of a frame as DAP's base protocol has it, in the forms clients write it, on
// every channel the adapter serves (standard input, --port, --socket): each request is answered,
// and nothing is said to be dropped. On standard input a header part that the adapter cannot
// take is said, and the frame on the next line is answered; a socket's client that writes one is
// closed, since nothing but a client that speaks DAP may drive a session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, clientOf, initialize, keepResponses, killAll, listening, socketDir,
    startAdapter, tempDir, validate, waitFor, within, writeTo,
} from './harness.mjs';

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
    return { dc, child: run.child, exited: run.exited, write: (b) => writeTo(socket, b), end: () => socket.end() };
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
        await s.dc.disconnectRequest({});
        s.end();
        assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
        validate(path.join(dir, 'framing.out'), Buffer.concat(s.dc.recorded));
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
    await s.dc.disconnectRequest({});
    s.end();
    assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
    validate(path.join(dir, 'framing-bad.out'), Buffer.concat(s.dc.recorded));
});

// On a socket, a client whose later header part is not DAP is closed, and the adapter ends with
// its session; what it sent before that was answered.
for (const channel of ['--port', '--socket']) {
    test(`${channel}: a client whose header part is not DAP is closed, after its earlier requests`, async (t) => {
        t.after(() => killAll());
        const dir = tempDir('framing-refused-');
        const s = await serving(channel, dir);
        const responses = keepResponses(s.dc);
        await s.write(framed(300000, (n) => `content-length:${n}`));
        assert.ok(await waitFor(() => responses.has(300000), 5000), 'the request before it');
        await s.write(Buffer.concat([Buffer.from('Host: 127.0.0.1\r\n\r\n'),
            framed(300001, (n) => `Content-Length: ${n}`)]));
        assert.equal(await within(s.exited, 'the adapter\'s exit', 5000), 0);
        assert.ok(!responses.has(300001), 'nothing after it is served');
        assert.match(fs.readFileSync(path.join(dir, 'adapter.log'), 'utf8'),
            /Closed the DAP client's connection from .*: it no longer speaks DAP \(the header line \(\d+ bytes?, not shown\), which is not a DAP header/);
    });
}
