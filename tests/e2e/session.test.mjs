// The real adapter end to end: DebugClient drives nexal-dap against the test server, with a
// recording program in place of the desktop client. Every transcript must pass the protocol's
// schema, standard output must hold nothing but frames, and the adapter must exit when its input
// ends.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    checkEnvironment, finish, frames, initialize, killAll, logTexts, mint, recordingClient,
    silentListener, START, startAdapter, startServer, stoppedThread, tempDir, waitFor,
} from './harness.mjs';

// The source the tests stop in, as the IDE names it and as the server (code page 1252) does.
const SOURCE = 'Ação€.nxs';
// Only a to z change case: the key keeps the accented letters as they were.
const SERVER_SOURCE = 'A\\xe7\\xe3O\\x80.NXS'; // AçãO€.NXS
const INIT = 'INIT.NXS';

function workspace(dir) {
    const ws = path.join(dir, 'área de trabalho €');
    fs.mkdirSync(path.join(ws, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(ws, SOURCE), '');
    fs.writeFileSync(path.join(ws, 'sub', 'init.nxs'), '');
    return ws;
}

// The launch response, also when it reports a failure (the client rejects those).
function launchOf(dc, args) {
    return dc.launchRequest(args).catch((e) => ({ success: false, message: e.message }));
}

function notExecutable(dir) {
    const file = path.join(dir, 'not-executable');
    fs.writeFileSync(file, '#!/bin/sh\n');
    fs.chmodSync(file, 0o644);
    return file;
}

function getAction(source, line) {
    return `send DBGGETACTION ch 3 s:"" s:"${source}" i:${line} s:""`;
}

// Only the session information: for sessions that end without the program reaching the server
// (an idle notice in flight when the session ends would be left unanswered).
const START_INFO = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
`;

// The same when the IDE set a breakpoint on line 12 before the launch, as IDEs do right after
// initialize: it goes to the server before the first server message after the session
// information is handled, the idle notice.
const START_BP = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
expect DBGSETBREAK ch 3 b:1 s:"${SERVER_SOURCE}" i:12 s:""
send RETURN ch 3
expect RETURN ch 3
`;

async function launchSession(dir, serverScript,
    { tls = false, web = false, launch = {}, breakpoint = false } = {}) {
    const home = tempDir('home-');
    const server = await startServer(dir, serverScript);
    const port = tls ? server.tlsPort : server.port;
    const token = mint(home, { port, tls });
    const env = tls ? { NEXAL_TLS_CA_FILE: server.ca } : {};
    const session = await startAdapter(dir, home, env);
    const { dc } = session;
    const init = await initialize(dc);
    assert.equal(init.body.supportsConfigurationDoneRequest, true);
    const client = recordingClient(dir);
    const ws = workspace(dir);
    const source = { name: SOURCE, path: path.join(ws, SOURCE) };
    if (breakpoint) {
        const set = await dc.setBreakpointsRequest({ source, breakpoints: [{ line: 12 }] });
        assert.deepEqual(set.body.breakpoints.map((b) => [b.line, b.verified]), [[12, true]]);
    }
    const args = {
        program: 'PEDIDOS É€ç',
        environment: 'ENV',
        ravlenBin: client.program,
        token,
        workspaceFolders: [ws],
        isMultiSession: true,
        doNotShowSplash: true,
        programArguments: ['X', 'ç'],
        ...launch,
    };
    if (web) {
        args.ravlenBin = 'http://127.0.0.1/ravlen';
        args.webNavigator = client.program;
    }
    const launched = await launchOf(dc, args);
    return { ...session, server, client, ws, source, launched, port, home };
}

// The stop at the breakpoint: the thread it names, which threads lists.
async function stopAtBreakpoint(s) {
    const { dc } = s;
    const [stopped] = await Promise.all([dc.waitForEvent('stopped'), dc.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'breakpoint');
    return stoppedThread(dc, stopped);
}

function terminatedCount(dc) {
    return dc.events.filter((e) => e.event === 'terminated').length;
}

async function expectOneEnd(s, ms = 2000) {
    assert.ok(await waitFor(() => terminatedCount(s.dc) >= 1, ms), 'no terminated event in time');
    const texts = logTexts(s.dc);
    assert.equal(texts.filter((t) => t === 'DOR-OV finished.').length, 1, texts.join(' | '));
    assert.equal(terminatedCount(s.dc), 1);
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('launch, stop, stack, every step, continue, and disconnect', async () => {
    const dir = tempDir('main-');
    const s = await launchSession(dir, `${START_BP}
${getAction(SERVER_SOURCE, 12)}
expect DBGSTACK ch 3
send RETURN ch 3 i:2 i:12 s:"U_A\\xe7\\xe3o\\x80" s:"${SERVER_SOURCE}" s:"" i:40 s:"U_INIT" s:"${INIT}" s:""
expect RETURN ch 3 c:3
${getAction(SERVER_SOURCE, 13)}
expect RETURN ch 3 c:2
${getAction(INIT, 1)}
expect RETURN ch 3 c:6
${getAction(SERVER_SOURCE, 14)}
expect RETURN ch 3 c:4
${getAction(SERVER_SOURCE, 15)}
expect RETURN ch 3 c:4
${getAction(SERVER_SOURCE, 12)}
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, { breakpoint: true });
    const { dc } = s;
    assert.equal(s.launched.success, true);
    assert.deepEqual(await s.client.lines(), [
        s.client.folder, '-DEBUG=12', '-Z=127.0.0.1', `-Y=${s.port}`, '-E=ENV', '-P=PEDIDOS É€ç',
        '-M', '-Q', '-A=X', '-A=ç',
    ]);
    assert.ok(logTexts(dc).includes('Vendrake Server connected.'));

    const threadId = await stopAtBreakpoint(s);
    const { source } = s;
    const stack = await dc.stackTraceRequest({ threadId, startFrame: 0, levels: 20 });
    assert.equal(stack.body.totalFrames, 2);
    assert.deepEqual(stack.body.stackFrames.map((f) => [f.id, f.name, f.line, f.source.name]), [
        [1, 'U_Ação€', 12, 'AçãO€.NXS'], [0, 'U_INIT', 40, INIT]]);
    assert.equal(stack.body.stackFrames[0].source.path, source.path);
    assert.equal(stack.body.stackFrames[1].source.path, path.join(s.ws, 'sub', 'init.nxs'));

    for (const [step, line] of [['next', 13], ['stepIn', 1], ['stepOut', 14]]) {
        const [response, stopped] = await Promise.all([
            dc.send(step, { threadId }), dc.waitForEvent('stopped')]);
        assert.equal(response.success, true, step);
        assert.equal(stopped.body.reason, 'step', `${step} to line ${line}`);
        assert.equal(stopped.body.threadId, threadId);
    }
    // The continue runs past line 15 to the breakpoint on 12.
    const [cont, stopped] = await Promise.all([
        dc.continueRequest({ threadId }), dc.waitForEvent('stopped')]);
    assert.equal(cont.body.allThreadsContinued, true);
    assert.equal(stopped.body.reason, 'breakpoint');

    const disconnect = dc.disconnectRequest({ terminateDebuggee: true });
    await expectOneEnd(s);
    await disconnect;
    const texts = logTexts(dc);
    assert.ok(texts.indexOf('DOR-OV notificando servidor sobre a desconexão.') <
        texts.indexOf('DOR-OV finished.'));
    const verdict = await s.server.done;
    assert.equal(verdict.code, 0, verdict.stderr);
    await finish(s, dir, 'main');
});

test('TLS: the address travels in the client INI section, the rest on the command line', async () => {
    const dir = tempDir('tls-');
    const s = await launchSession(dir, `tls\n${START_INFO}\nclosed\n`, { tls: true });
    assert.equal(s.launched.success, true, s.launched.message);
    assert.deepEqual(await s.client.lines(), [
        s.client.folder, '-DEBUG=12', '-C=_DBG_TEMP', '-E=ENV', '-P=PEDIDOS É€ç', '-M', '-Q',
        '-A=X', '-A=ç',
    ]);
    const ini = fs.readFileSync(path.join(s.client.folder, 'ravlen.ini'), 'latin1');
    assert.match(ini, /\[_DBG_TEMP\]\r?\nserver=127\.0\.0\.1\r?\nport=(\d+)\r?\nSecureConnection=1/);
    assert.equal(ini.match(/port=(\d+)/)[1], String(s.port));
    await s.dc.configurationDoneRequest();
    await s.dc.disconnectRequest({});
    await expectOneEnd(s);
    assert.equal((await s.server.done).code, 0);
    // The session's end cuts the TLS connection while it waits for an answer: its thread ends
    // then, not after the time a dropped connection is given.
    assert.doesNotMatch(fs.readFileSync(s.log, 'utf8'), /has not ended yet/);
    await finish(s, dir, 'tls');
});

test('web client: the navigator opens the address with the debug handle', async () => {
    const dir = tempDir('web-');
    // terminate ends the program: the server hears the debugger's farewell before the close.
    const s = await launchSession(dir, `${START_INFO}\nexpect DBGDISCONNECT ch 3\nclosed\n`,
        { web: true });
    assert.equal(s.launched.success, true, s.launched.message);
    // The program's blank and letters stay in its value of the query, the address one argument.
    assert.deepEqual(await s.client.lines(), [
        s.client.folder, 'http://127.0.0.1/ravlen?DEBUG=12&E=ENV&P=PEDIDOS%20%C3%89%E2%82%AC%C3%A7&M=1&Q=0']);
    await s.dc.configurationDoneRequest();
    await s.dc.terminateRequest({});
    await expectOneEnd(s);
    assert.ok(logTexts(s.dc).includes('DOR-OV sendo finalizado.'));
    assert.equal((await s.server.done).code, 0);
    await finish(s, dir, 'web');
});

test('terminate while stopped ends the program with 1, then the session once', async () => {
    const dir = tempDir('terminate-');
    const s = await launchSession(dir, `${START_BP}
${getAction(SERVER_SOURCE, 12)}
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, { breakpoint: true });
    await stopAtBreakpoint(s);
    const response = s.dc.terminateRequest({});
    await expectOneEnd(s);
    await response;
    const texts = logTexts(s.dc);
    assert.ok(texts.indexOf('DOR-OV sendo finalizado.') < texts.indexOf('DOR-OV finished.'));
    // A later disconnect of the same session adds nothing.
    await s.dc.disconnectRequest({});
    assert.equal(terminatedCount(s.dc), 1);
    assert.equal((await s.server.done).code, 0);
    await finish(s, dir, 'terminate');
});

test('the client program ending ends the session', async () => {
    const dir = tempDir('client-exit-');
    const home = tempDir('home-');
    const server = await startServer(dir, `${START_INFO}\nclosed\n`);
    const session = await startAdapter(dir, home);
    const { dc } = session;
    await initialize(dc);
    const client = recordingClient(dir, 'client', 'exit 0');
    const launched = await dc.launchRequest({
        program: 'P', ravlenBin: client.program, token: mint(home, server), workspaceFolders: [dir],
    });
    assert.equal(launched.success, true);
    await dc.configurationDoneRequest();
    const s = { ...session, server };
    await expectOneEnd(s, 5000);
    const texts = logTexts(dc);
    assert.ok(texts.indexOf('ExitCode=0 ExistStatus=NormalExit') < texts.indexOf('DOR-OV finished.'),
        texts.join(' | '));
    assert.equal((await server.done).code, 0);
    await finish(s, dir, 'client-exit');
});

// VS Code sends configurationDone whenever its breakpoints are set, which may be before the
// launch, while the launch waits for the server, or after its answer. Whichever, the console says
// once that the configuration is complete, and only after the launch's answer: a launch that may
// still fail is never said to have gone well.
test('the configuration is said complete once, after the launch\'s answer, whenever configurationDone comes',
    async () => {
        const DONE = 'console Configuração DOR-OV concluída.\n';
        for (const when of ['before the launch', 'while the launch runs', 'after the launch\'s answer']) {
            const dir = tempDir('configured-');
            const home = tempDir('home-');
            // The session information comes a second after the debugger's start: time for a
            // configurationDone sent on the mark to be answered while the launch waits.
            const server = await startServer(dir, `expect DBGSTARTED
mark started
sleep 1000
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
closed
`);
            const session = await startAdapter(dir, home);
            const { dc } = session;
            await initialize(dc);
            const client = recordingClient(dir, 'client');
            if (when === 'before the launch') await dc.configurationDoneRequest();
            const launching = dc.launchRequest({
                program: 'P', ravlenBin: client.program, token: mint(home, server),
                workspaceFolders: [dir],
            });
            if (when === 'while the launch runs') {
                assert.ok(await waitFor(() => server.marked('started')), when);
                await dc.configurationDoneRequest();
            }
            const launched = await launching;
            assert.equal(launched.success, true, `${when}: ${launched.message}`);
            if (when === 'after the launch\'s answer') await dc.configurationDoneRequest();
            await dc.disconnectRequest({});
            await expectOneEnd({ ...session, server });
            assert.equal((await server.done).code, 0, when);
            await finish(session, dir, 'configured');
            // All the adapter wrote, to its exit.
            const written = frames(Buffer.concat(dc.recorded));
            const at = (found) => written.findIndex(found);
            const answered = at((m) => m.command === 'launch');
            const done = at((m) => m.type === 'response' && m.command === 'configurationDone');
            const said = written.filter((m) => m.event === 'output'
                && `${m.body.category} ${m.body.output}` === DONE);
            assert.equal(said.length, 1, `${when}: ${JSON.stringify(said)}`);
            assert.ok(written.indexOf(said[0]) > answered,
                `${when}: the configuration is said complete after the launch's answer`);
            // The order the case names is the order the adapter saw.
            assert.equal(done < answered, when !== 'after the launch\'s answer', when);
        }
    });

// The server ends the session in its own ways; the adapter ends it once, within 2 seconds, and
// sends nothing more to that server.
for (const [name, ending, stop] of [
    ['the server quits while running', 'send QUIT', false],
    ['the server closes while running', 'close', false],
    ['the server quits while stopped', 'send QUIT', true],
    ['the server closes while stopped', 'close', true],
    // The report is not answered. The session's goodbye (DBGDISCONNECT) goes out only when the
    // connection is free at that moment, so the script stops listening after the report.
    ['the server reports an exception', 'send DBGEXCEPTION ch 3 i:0 s:"Divis\\xe3o por zero" i:1 i:7 s:"U_X" s:"X.NXS" s:""', false],
]) {
    test(name, async () => {
        const dir = tempDir('server-end-');
        const stopping = stop ? `${getAction(SERVER_SOURCE, 12)}\n` : '';
        const s = await launchSession(dir, `${stop ? START_BP : START}\n${stopping}${ending}\n`,
            { breakpoint: stop });
        assert.equal(s.launched.success, true);
        if (stop) {
            const threadId = await stopAtBreakpoint(s);
            // The quit waits in the connection until the program runs on (the test server may
            // also close the connection first, once its script has ended: the step then finds
            // nothing held); a closed connection is noticed while the program stays stopped.
            if (ending.startsWith('send QUIT')) {
                await s.dc.nextRequest({ threadId }).catch(() => undefined);
            }
        } else {
            await s.dc.configurationDoneRequest();
        }
        await expectOneEnd(s);
        if (name.includes('exception')) {
            assert.ok(logTexts(s.dc).includes('Divisão por zero\nU_X - X.NXS(7)\n'));
        }
        const verdict = await s.server.done;
        assert.equal(verdict.code, 0, verdict.stderr);
        if (!name.includes('exception')) assert.doesNotMatch(verdict.stderr, /DBGDISCONNECT/);
        await s.dc.disconnectRequest({});
        assert.equal(terminatedCount(s.dc), 1);
        await finish(s, dir, name.replace(/ /g, '-'));
    });
}

test('a client that cannot start fails the launch; disconnect cleans the server up', async () => {
    const dir = tempDir('failed-client-');
    const s = await launchSession(dir, `expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
closed
connection
expect DBGCLEANUP ch 1 i:10 s:"12"
send RETURN ch 1
expect DBGDISCONNECT ch 1
closed
`, { launch: { ravlenBin: notExecutable(dir) } });
    assert.equal(s.launched.success, false);
    assert.ok(s.launched.message.startsWith('Error(-1): Falha ao iniciar o Ravlen. Command: '),
        s.launched.message);
    await s.dc.disconnectRequest({});
    await expectOneEnd(s);
    const verdict = await s.server.done;
    assert.equal(verdict.code, 0, verdict.stderr);
    await finish(s, dir, 'failed-client');
});

// A value that would split the client's command line (here into a second server address and
// port) fails the launch before the server hears of it, and no client runs.
for (const [name, launch, refusal] of [
    ['a quote in the environment', { environment: 'ENV" -Z=other.example -Y=1 "X' },
        'The launch argument "environment" holds a double quote'],
    ['an apostrophe before a blank in a program argument',
        { programArguments: ['X', "ç' -Z=other.example -Y=1"] },
        'Item 2 of the launch argument "programArguments" would change the client\'s command line'],
    ['a line break in the web client\'s program', { web: true, program: 'P\n-Z=other.example' },
        'The launch argument "program" holds a line break'],
]) {
    test(`${name} is refused, and no client starts`, async () => {
        const dir = tempDir('refused-');
        const home = tempDir('home-');
        const listener = await silentListener();
        try {
            const s = await startAdapter(dir, home);
            await initialize(s.dc);
            const client = recordingClient(dir);
            const { web, ...values } = launch;
            const args = {
                program: 'P', environment: 'ENV', ravlenBin: client.program,
                token: mint(home, { port: listener.port }), workspaceFolders: [dir], ...values,
            };
            if (web) Object.assign(args, { ravlenBin: 'http://127.0.0.1/ravlen', webNavigator: client.program });
            const launched = await launchOf(s.dc, args);
            assert.equal(launched.success, false);
            assert.ok(launched.message.startsWith(
                `Error(-1): Falha ao iniciar o Ravlen. \u2014 ${refusal}`), launched.message);
            assert.equal(listener.connections(), 0, 'the server was not contacted');
            await s.dc.disconnectRequest({});
            await expectOneEnd(s);
            assert.equal(client.pid(), 0, 'the client program ran');
            assert.ok(!fs.existsSync(path.join(client.folder, 'record.txt.part')));
            await finish(s, dir, 'refused');
        } finally {
            listener.close();
        }
    });
}

test('a server that cannot be reached fails the launch with its text', async () => {
    const dir = tempDir('unreachable-');
    const home = tempDir('home-');
    const session = await startAdapter(dir, home);
    const { dc } = session;
    await initialize(dc);
    const client = recordingClient(dir);
    // A port that nothing listens on any more.
    const port = await new Promise((resolve) => {
        const probe = net.createServer().listen(0, '127.0.0.1', () => {
            const { port: p } = probe.address();
            probe.close(() => resolve(p));
        });
    });
    const launched = await launchOf(dc, {
        program: 'P', ravlenBin: client.program, token: mint(home, { port }),
    });
    assert.equal(launched.success, false);
    assert.equal(launched.message,
        `It was not possible to connect the Valdane Server. 127.0.0.1:${port}: connection refused`);
    await dc.disconnectRequest({});
    await expectOneEnd({ dc });
    await finish(session, dir, 'unreachable');
});
