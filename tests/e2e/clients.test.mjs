// What any DAP client meets, by the protocol's own rules: the one thread a stop names, texts
// shown as output events, positions counted as the client counts them, capabilities that work,
// assignments, breakpoints the server refuses, the client program ended with the session or
// with the adapter however it ends, and an answer to every request, a broken one included.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, finish, frames, getAction as serverGetAction, gone, initialize, killAll,
    mint, recordingClient, START, startAdapter, startServer, startWithBreakpoints, stoppedThread,
    tempDir, validate, waitFor,
} from './harness.mjs';

const SOURCE = 'Main.nxs';
const KEY = 'MAIN.NXS';

function getAction(line) {
    return serverGetAction(KEY, line);
}

function start(lines) {
    return startWithBreakpoints(KEY, lines);
}

// A launched session: the IDE's breakpoints (DAP SourceBreakpoints) set before the launch, the
// client program in the given mode; initialize's arguments as given.
async function session(dir, script, breakpoints = [], { mode = 'wait', init = {} } = {}) {
    const home = tempDir('home-');
    const server = await startServer(dir, script);
    const s = await startAdapter(dir, home);
    const { dc } = s;
    const [capabilities] = await Promise.all([
        dc.initializeRequest({ adapterID: 'nexal', ...init }), dc.waitForEvent('initialized')]);
    const ws = path.join(dir, 'ws');
    fs.mkdirSync(ws, { recursive: true });
    const source = { name: SOURCE, path: path.join(ws, SOURCE) };
    fs.writeFileSync(source.path, '');
    let set = null;
    if (breakpoints.length > 0) set = await dc.setBreakpointsRequest({ source, breakpoints });
    const client = recordingClient(dir, 'client', mode);
    const launched = await dc.launchRequest({
        program: 'MAIN', environment: 'ENV', ravlenBin: client.program, workspaceFolders: [ws],
        token: mint(home, { port: server.port }),
    });
    assert.equal(launched.success, true, launched.message);
    await client.lines();
    return { ...s, server, client, source, set, capabilities };
}

// The output events written, as "category text".
function outputs(dc) {
    return dc.events.filter((e) => e.event === 'output')
        .map((e) => `${e.body.category} ${e.body.output}`);
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('a stop as any client sees it: its thread, frames, texts, positions and assignments',
    async () => {
        const dir = tempDir('clients-stop-');
        const s = await session(dir, `${start([12, 30])}
${getAction(30)}
expect DBGEVAL ch 3 s:"nTotal"
send RETURN ch 3 c:N s:"15"
expect RETURN ch 3 c:4
${getAction(12)}
expect DBGSTACK ch 3
send RETURN ch 3 i:2 i:12 s:"U_MAIN" s:"${KEY}" s:"" i:0 s:"U_INIT" s:"INIT.NXS" s:""
expect DBGGETENV ch 3 c:3 i:1 i:0
send RETURN ch 3 i:1 s:"nTotal" c:N s:"15"
expect DBGGETENV ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:1 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:5 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:6 i:1 i:0
send RETURN ch 3 i:0
expect DBGEVAL ch 3 s:"nTotal := 20"
send RETURN ch 3 c:N s:"20"
expect DBGEVAL ch 3 s:"nTotal * 2 := 1"
send RETURN ch 3 c:C s:"not assignable"
expect DBGSTACK ch 3
send RETURN ch 3 i:2 i:12 s:"U_MAIN" s:"${KEY}" s:"" i:0 s:"U_INIT" s:"INIT.NXS" s:""
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [{ line: 12 }, { line: 30, logMessage: 'total={nTotal}' }]);
        const { dc } = s;
        // Honest capabilities: what is claimed is what this test goes on to use.
        for (const claim of ['supportsTerminateRequest', 'supportTerminateDebuggee',
            'supportsSetVariable', 'supportsSetExpression', 'supportsLogPoints']) {
            assert.equal(s.capabilities.body[claim], true, claim);
        }
        // What a live session refuses is withdrawn just before its launch is answered, so that a
        // client shows no Step Back, Reverse Continue or goto: claimed at initialize, before the
        // launch said which kind of session this is. VS Code takes a new session's toolbar from
        // the capabilities it holds at the launch's answer.
        const written = frames(Buffer.concat(dc.recorded));
        const withdrawn = written.filter((m) => m.event === 'capabilities');
        assert.deepEqual(withdrawn.map((e) => e.body),
            [{ capabilities: { supportsStepBack: false, supportsGotoTargetsRequest: false } }]);
        assert.ok(written.indexOf(withdrawn[0]) < written.findIndex((m) => m.command === 'launch'),
            'the capabilities event comes before the launch\'s answer');
        for (const claim of Object.keys(withdrawn[0].body.capabilities)) {
            assert.equal(s.capabilities.body[claim], true, `${claim} at initialize`);
        }
        const ids = s.set.body.breakpoints.map((b) => b.id);
        assert.equal(new Set(ids).size, 2);
        // Nothing the client did not give comes back: no column, no end, no empty message.
        assert.deepEqual(Object.keys(s.set.body.breakpoints[0]).sort(),
            ['id', 'line', 'source', 'verified']);

        const [stopped] = await Promise.all([dc.waitForEvent('stopped'),
            dc.configurationDoneRequest()]);
        const threadId = await stoppedThread(dc, stopped);
        assert.equal(threadId, 1);
        const stack = await dc.stackTraceRequest({ threadId, startFrame: 0, levels: 20 });
        // Counted from 1, as the client did not say otherwise: no line or column 0.
        assert.deepEqual(stack.body.stackFrames.map((f) => [f.name, f.line, f.column]),
            [['U_MAIN', 12, 1], ['U_INIT', 1, 1]]);

        // Every text of the session so far, shown by any client; the log point's at its place.
        const texts = outputs(dc);
        for (const text of ['console DOR-OV sendo inicializado.\n',
            'console Vendrake Server connected.\n', 'console Configuração DOR-OV concluída.\n',
            `console ${KEY}(30) total={15}\n`]) {
            assert.ok(texts.includes(text), `${text} in ${JSON.stringify(texts)}`);
        }
        const logPoint = dc.events.find((e) => e.event === 'output' && e.body.line !== undefined);
        assert.deepEqual([logPoint.body.source, logPoint.body.line], [s.source, 30]);

        const scopes = await dc.scopesRequest({ frameId: stack.body.stackFrames[0].id });
        const local = scopes.body.scopes[0];
        const set = await dc.setVariableRequest({ variablesReference: local.variablesReference,
            name: 'nTotal', value: '20' });
        assert.deepEqual([set.body.value, set.body.type], ['20', 'N']);
        const locals = await dc.variablesRequest({ variablesReference: local.variablesReference });
        assert.equal(locals.body.variables[0].value, '20');
        // A watch reads it back by its name.
        assert.equal(locals.body.variables[0].evaluateName, 'nTotal');
        const expression = await dc.send('setExpression', { expression: 'nTotal * 2', value: '1',
            frameId: stack.body.stackFrames[0].id });
        assert.equal(expression.body.value, '"not assignable"');

        // However far a page a client asks for, it gets an answer and the adapter goes on.
        const far = await dc.stackTraceRequest({ threadId, startFrame: 2147483647, levels: 20 });
        assert.deepEqual([far.body.stackFrames, far.body.totalFrames], [[], 2]);

        const ended = dc.waitForEvent('terminated');
        await dc.disconnectRequest({ terminateDebuggee: true });
        await ended;
        assert.ok(await gone(s.client.pid()), 'the client program has ended');
        const verdict = await s.server.done;
        assert.equal(verdict.code, 0, verdict.stderr);
        await finish(s, dir, 'clients-stop');
    });

test('a client that counts from 0 gets lines and columns from 0', async () => {
    const dir = tempDir('clients-zero-');
    const s = await session(dir, `${start([12])}
${getAction(12)}
expect DBGSTACK ch 3
send RETURN ch 3 i:1 i:12 s:"U_MAIN" s:"${KEY}" s:""
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [{ line: 11 }], { init: { linesStartAt1: false, columnsStartAt1: false } });
    const { dc } = s;
    assert.equal(s.set.body.breakpoints[0].line, 11);
    const [stopped] = await Promise.all([dc.waitForEvent('stopped'),
        dc.configurationDoneRequest()]);
    const threadId = await stoppedThread(dc, stopped);
    const stack = await dc.stackTraceRequest({ threadId });
    assert.deepEqual(stack.body.stackFrames.map((f) => [f.line, f.column]), [[11, 0]]);
    await dc.disconnectRequest({ terminateDebuggee: true });
    assert.equal((await s.server.done).code, 0);
    await finish(s, dir, 'clients-zero');
});

// The program runs (nothing held): ending it is the client program's end.
for (const [name, end, ends] of [
    ['terminate ends the running program', (dc) => dc.terminateRequest({}), true],
    ['disconnect with terminateDebuggee ends the running program',
        (dc) => dc.disconnectRequest({ terminateDebuggee: true }), true],
    ['disconnect without terminateDebuggee leaves the program to the adapter\'s end',
        (dc) => dc.disconnectRequest({ terminateDebuggee: false }), false],
]) {
    test(name, async () => {
        const dir = tempDir('clients-end-');
        const s = await session(dir, `${START}closed\n`, [], { mode: 'forever' });
        const pid = s.client.pid();
        try {
            await s.dc.configurationDoneRequest();
            const response = await end(s.dc);
            assert.equal(response.success, true);
            assert.ok(s.dc.events.some((e) => e.event === 'terminated'));
            if (ends) {
                assert.ok(await gone(pid), 'the client program has ended');
            } else {
                assert.equal(await gone(pid, 500), false, 'the client program runs on');
            }
            // Whatever the session left running ends with the adapter.
            await finish(s, dir, name.replace(/[^a-zA-Z]+/g, '-'));
            assert.ok(await gone(pid), 'the client program has ended with the adapter');
        } finally {
            if (!await gone(pid, 0)) process.kill(pid, 'SIGKILL');
        }
    });
}

// The adapter ended from outside: the client program it started goes with it, whether the
// adapter could act on the signal (SIGTERM) or not (SIGKILL).
for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`the client program ends when the adapter gets ${signal}`, async () => {
        const dir = tempDir('clients-signal-');
        const s = await session(dir, `${START}closed\n`, [], { mode: 'forever' });
        const pid = s.client.pid();
        try {
            await s.dc.configurationDoneRequest();
            assert.equal(await gone(pid, 200), false);
            s.child.kill(signal);
            assert.equal(await s.exited, signal);
            assert.ok(await gone(pid), `the client program has ended after ${signal}`);
            validate(path.join(dir, `clients-${signal}.out`), Buffer.concat(s.dc.recorded));
        } finally {
            if (!await gone(pid, 0)) process.kill(pid, 'SIGKILL');
        }
    });
}

test('a breakpoint the server drops is reported changed and not verified', async () => {
    const dir = tempDir('clients-refused-');
    // The breakpoint set while stopped goes to the server before its next message is handled;
    // the server closes while it is on its way.
    const s = await session(dir, `${start([12])}
${getAction(12)}
expect RETURN ch 3 c:3
${getAction(13)}
expect DBGSETBREAK ch 3 b:1 s:"${KEY}" i:20 s:""
close
`, [{ line: 12 }]);
    const { dc } = s;
    const [stopped] = await Promise.all([dc.waitForEvent('stopped'),
        dc.configurationDoneRequest()]);
    const threadId = await stoppedThread(dc, stopped);
    const set = await dc.setBreakpointsRequest({ source: s.source,
        breakpoints: [{ line: 12 }, { line: 20 }] });
    const added = set.body.breakpoints[1];
    assert.equal(added.verified, true);
    const [changed] = await Promise.all([dc.waitForEvent('breakpoint'),
        dc.nextRequest({ threadId })]);
    assert.equal(changed.body.reason, 'changed');
    assert.equal(changed.body.breakpoint.id, added.id);
    assert.equal(changed.body.breakpoint.verified, false);
    assert.equal(changed.body.breakpoint.line, 20);
    assert.ok(changed.body.breakpoint.message);
    assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')));
    await finish(s, dir, 'clients-refused');
});

test('every request is answered: custom, broken and mistyped ones included', async () => {
    const dir = tempDir('clients-frames-');
    const home = tempDir('home-');
    const s = await startAdapter(dir, home);
    const { dc } = s;
    await initialize(dc);
    // An editor's own request: an error response with the text, naming the command.
    await assert.rejects(dc.customRequest('nexal/showVersion', {}),
        { message: 'Message "nexal/showVersion" not recognized by the Debug Adapter Protocol' });
    await assert.rejects(dc.stackTraceRequest({ threadId: 1, startFrame: 'x' }),
        /startFrame must be a whole number/);

    const raw = (json) => `Content-Length: ${Buffer.byteLength(json)}\r\n\r\n${json}`;
    s.child.stdin.write(raw('{"type":"request","seq":9007199254740993,"command":"threads"}'));
    s.child.stdin.write(raw('{"type":"request","seq":"7","command":"threads"}'));
    s.child.stdin.write(raw('{"type":"request","seq":8,"command":"next",}'));
    s.child.stdin.write(raw('{"type":"request","seq":9,}'));
    const answered = () => frames(Buffer.concat(dc.recorded));
    assert.ok(await waitFor(() => answered().filter((m) =>
        m.type === 'response' || (m.event === 'output' && m.body.category === 'important'))
        .length >= 7));
    const bytes = Buffer.concat(dc.recorded).toString('utf8');
    // The 64-bit number comes back whole.
    assert.match(bytes, /"request_seq":9007199254740993,/);
    const responses = answered().filter((m) => m.type === 'response');
    const byNumber = (n) => responses.find((r) => r.request_seq === n);
    assert.equal(byNumber(0).success, false);
    assert.match(byNumber(0).message, /seq must be a whole number/);
    // No seq is read from text that is not JSON: said, with the request it seems to be.
    assert.equal(byNumber(8), undefined);
    const dropped = answered().filter((m) => m.event === 'output' && m.body.category === 'important');
    assert.equal(dropped.length, 2);
    assert.match(dropped[0].body.output,
        /dropped.*not valid JSON.*; it seems to be the request "next", whose seq could not be read/);
    assert.match(dropped[1].body.output, /dropped.*not valid JSON/);
    await finish(s, dir, 'clients-frames', { unnumberedAnswers: 1 });
});
