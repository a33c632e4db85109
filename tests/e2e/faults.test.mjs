// The fault matrix: the real adapter against a server, a client program and an IDE that fail in
// every way the session can meet. Each case must end with an answer or `terminated` within two
// seconds of the fault, write nothing but valid frames, keep its memory within the harness's
// bound, and leave no process behind once the IDE closes its input.
//
// Reused from session.test.mjs rather than repeated here: the server closing or quitting while
// the program runs or is stopped, the client program ending, an unreachable server.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    answered, checkEnvironment, finish, frames, gone, initialize, killAll, mint, recordingClient, START,
    startAdapter, startServer, stoppedThread, tempDir, waitFor, within,
} from './harness.mjs';

const FAULT_MS = 2000;
const SOURCE = 'MAIN.NXS';

// The session start with a breakpoint on line 5, then a stop there.
const STOP = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
expect DBGSETBREAK ch 3 b:1 s:"${SOURCE}" i:5 s:""
send RETURN ch 3
expect RETURN ch 3
send DBGGETACTION ch 3 s:"" s:"${SOURCE}" i:5 s:""
`;

function terminated(dc) {
    return waitFor(() => dc.events.some((e) => e.event === 'terminated'), FAULT_MS);
}

// The adapter, initialised, with a server playing the script and a token for it (minted for
// tokenHome when given, else for the adapter's own HOME).
async function open(dir, script, { tls = false, tokenHome } = {}) {
    const home = tempDir('home-');
    const server = await startServer(dir, script);
    const token = mint(tokenHome ?? home, { port: server.port, tls });
    const session = await startAdapter(dir, home);
    await initialize(session.dc);
    const client = recordingClient(dir);
    const ws = tempDir('ws-');
    fs.writeFileSync(path.join(ws, SOURCE), '');
    return { ...session, server, client, token, ws, source: { name: SOURCE, path: path.join(ws, SOURCE) } };
}

function launch(s) {
    return answered(s.dc.launchRequest({
        program: 'P', ravlenBin: s.client.program, token: s.token, workspaceFolders: [s.ws],
    }));
}

async function stopped(s) {
    await s.dc.setBreakpointsRequest({ source: s.source, breakpoints: [{ line: 5 }] });
    const launched = await within(launch(s), 'launch', 10000);
    assert.equal(launched.success, true, launched.message);
    const [event] = await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
    assert.equal(event.body.reason, 'breakpoint');
    return stoppedThread(s.dc, event);
}

async function running(s) {
    const launched = await within(launch(s), 'launch', 10000);
    assert.equal(launched.success, true, launched.message);
    await s.dc.configurationDoneRequest();
}

// A launch that the fault fails, with configurationDone sent alongside as VS Code sends it:
// answered with a failure within the bound, its message the system's text and then, after the
// server's address, the cause. The console gets the message too, before the answer, and no text
// that says the configuration completed.
async function launchFails(s, cause) {
    const [launched] = await Promise.all([within(launch(s), 'launch'), s.dc.configurationDoneRequest()]);
    assert.equal(launched.success, false);
    if (cause) {
        assert.equal(launched.message, `${NOT_CONNECTED}. 127.0.0.1:${s.server.port}${cause}`);
    }
    const written = frames(Buffer.concat(s.dc.recorded));
    const shown = written.filter((m) => m.event === 'output' && m.body.category === 'stderr');
    assert.deepEqual(shown.map((m) => m.body.output), [`${launched.message}\n`]);
    assert.ok(written.indexOf(shown[0]) < written.findIndex((m) => m.command === 'launch'),
        'the failure reaches the console before the launch\'s answer');
    const texts = written.filter((m) => m.event === 'output' || m.event === 'ZEK/log')
        .map((m) => m.body.output ?? m.body.message);
    assert.deepEqual(texts.filter((t) => /conclu/i.test(t)), [], 'a text that the configuration completed');
}

const NOT_CONNECTED = 'It was not possible to connect the Valdane Server';

// A packet whose length word and first bytes are given in hexadecimal, then silence while the
// adapter must notice on its own.
function packet(hex) {
    return `${START}raw ${hex.replace(/ /g, '')}\nsleep 3000\n`;
}

const modal200 = Array.from({ length: 200 }, () => 'send 0x8062 ch 3\nexpect RETURN ch 3\n').join('');

const cases = [
    {
        name: 'the server closes during the launch',
        script: 'expect DBGSTARTED\nclose\n',
        async run(s) {
            await launchFails(s, ' closed the connection before the session began');
            assert.ok(await terminated(s.dc));
        },
    },
    {
        name: 'a garbage handshake answer',
        script: 'hello garbage\n',
        async run(s) {
            // Byte 17 of any 539 bytes is taken for the server's refusal code.
            await launchFails(s, ' refused the debugger: Communication error: Undefined');
        },
    },
    {
        name: 'the server closes in the middle of a packet',
        // A length word of 256 bytes, three of them, then the end.
        script: `${START}raw 00010000414243\nclose\n`,
        async run(s) {
            await running(s);
            assert.ok(await terminated(s.dc));
        },
    },
    {
        name: 'a packet length of 2 GiB',
        // 0x7FFFFFFF, the largest the 31-bit length word can say, and a few bytes.
        script: packet('ffffff7f 0000000000000000'),
        async run(s) {
            await running(s);
            assert.ok(await terminated(s.dc), 'ended before the server closed');
        },
    },
    {
        name: 'a compressed packet that claims a huge plain size',
        // Compressed, 12 bytes: a plain length of 200 MiB from 8 bytes of zlib data.
        script: packet('0c000080 0000800c 789c030000000001'),
        async run(s) {
            await running(s);
            assert.ok(await terminated(s.dc), 'ended before the server closed');
        },
    },
    {
        name: 'the server closes while stopped, then next, then stackTrace',
        script: `${STOP}close\n`,
        async run(s) {
            const threadId = await stopped(s);
            const next = await within(answered(s.dc.nextRequest({ threadId })), 'next');
            assert.equal(typeof next.success, 'boolean');
            const stack = await within(
                answered(s.dc.stackTraceRequest({ threadId })), 'stackTrace');
            assert.equal(typeof stack.success, 'boolean');
            assert.ok(await terminated(s.dc));
        },
    },
    {
        name: 'the IDE closes standard input while the program is stopped',
        script: `${STOP}closed\n`,
        ideCloses: true,
        async run(s) {
            await stopped(s);
        },
    },
    {
        name: 'disconnect before launch',
        script: '',
        async run(s) {
            const response = await within(answered(s.dc.disconnectRequest({})), 'disconnect');
            assert.equal(response.success, true);
        },
    },
    {
        name: '200 modal commands in a row',
        script: `${START}${modal200}send QUIT\n`,
        serverPasses: true,
        async run(s) {
            await running(s);
            // Every one answered and its slot freed: the server's script reaches its quit.
            assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated'),
                15000), 'no terminated after the modal commands');
            const threads = await within(answered(s.dc.threadsRequest()), 'threads');
            assert.equal(threads.success, true);
        },
    },
    {
        name: 'a failing TLS handshake',
        // The token asks for TLS; the server's port speaks plain.
        script: 'hello garbage\n',
        tls: true,
        async run(s) {
            await launchFails(s, ': the server expects a plain connection; the token says TLS');
        },
    },
    {
        name: 'a token for another user',
        script: '',
        otherUser: true,
        async run(s) {
            await launchFails(s);
        },
    },
];

afterEach(() => killAll());

test('environment', () => checkEnvironment());

for (const c of cases) {
    test(c.name, async () => {
        const dir = tempDir('fault-');
        const tokenHome = c.otherUser ? tempDir('other-home-') : undefined;
        const s = await open(dir, c.script, { tls: c.tls, tokenHome });
        await c.run(s);
        const name = c.name.replace(/[^a-zA-Z0-9]+/g, '-');
        // Closing standard input ends the adapter (at once in the case that tests just that).
        await within(finish(s, dir, name), 'the adapter\'s exit', c.ideCloses ? FAULT_MS : 10000);
        assert.ok(await gone(s.client.pid()), 'the client program has ended');
        if (c.serverPasses) {
            const verdict = await s.server.done;
            assert.equal(verdict.code, 0, verdict.stderr);
        }
    });
}
