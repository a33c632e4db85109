// The real adapter end to end: DebugClient drives nexal-dap against the test server, with a
// recording program in place of the desktop client. Every transcript must pass the protocol's
// schema, standard output must hold nothing but frames, and the adapter must exit when its input
// ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, finish, initialize, logTexts, mint, recordingClient, startAdapter,
    startServer, tempDir, waitFor,
} from './harness.mjs';

// The source the tests stop in, as the IDE names it and as the server (code page 1252) does.
const SOURCE = 'Ação€.nxs';
// Only a to z change case: the key keeps the accented letters as they were.
const SERVER_SOURCE = 'A\\xe7\\xe3O\\x80.NXS'; // AçãO€.NXS
const INIT = 'INIT.NXS';

function workspace(dir) {
    // Qt names files in the locale's code page, which the adapter sets to the server's: folder
    // names stay ASCII here (see the README's limits).
    const ws = path.join(dir, 'work space');
    fs.mkdirSync(path.join(ws, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(ws, SOURCE), '');
    fs.writeFileSync(path.join(ws, 'sub', 'init.nxs'), '');
    return ws;
}

function getAction(source, line) {
    return `send DBGGETACTION ch 3 s:"" s:"${source}" i:${line} s:""`;
}

// The session start every live test shares: the server gives channel 3 and handle 12, and sends
// its idle notice.
const START = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
expect RETURN ch 3
`;

async function launchSession(dir, serverScript, { tls = false, web = false, launch = {} } = {}) {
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
    const launched = await dc.launchRequest(args);
    return { ...session, server, client, ws, launched, port, home };
}

async function stopAtBreakpoint(s, line = 12) {
    const { dc } = s;
    const source = { name: SOURCE, path: path.join(s.ws, SOURCE) };
    const set = await dc.setBreakpointsRequest({ source, breakpoints: [{ line }] });
    assert.deepEqual(set.body.breakpoints.map((b) => [b.line, b.verified]), [[line, true]]);
    const [stopped] = await Promise.all([dc.waitForEvent('stopped'), dc.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'breakpoint');
    assert.equal(stopped.body.threadId, 3);
    return source;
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

test('environment', () => checkEnvironment());

test('launch, stop, stack, every step, continue, and disconnect', async () => {
    const dir = tempDir('main-');
    const s = await launchSession(dir, `${START}
${getAction(SERVER_SOURCE, 12)}
expect DBGSETBREAK ch 3 b:1 s:"${SERVER_SOURCE}" i:12 s:""
send RETURN ch 3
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
closed
`);
    const { dc } = s;
    assert.equal(s.launched.success, true);
    assert.deepEqual(await s.client.lines(), [
        s.client.folder, '-DEBUG=12', '-Z=127.0.0.1', `-Y=${s.port}`, '-E=ENV', '-P=PEDIDOS É€ç',
        '-M', '-Q', '-A=X', '-A=ç',
    ]);
    assert.ok(logTexts(dc).includes('Vendrake Server connected.'));

    const source = await stopAtBreakpoint(s);
    const threads = await dc.threadsRequest();
    assert.deepEqual(threads.body.threads, [{ id: 1, name: 'Thread 1' }]);
    const stack = await dc.stackTraceRequest({ threadId: 3, startFrame: 0, levels: 20 });
    assert.equal(stack.body.totalFrames, 2);
    assert.deepEqual(stack.body.stackFrames.map((f) => [f.id, f.name, f.line, f.source.name]), [
        [1, 'U_Ação€', 12, 'AçãO€.NXS'], [0, 'U_INIT', 40, INIT]]);
    assert.equal(stack.body.stackFrames[0].source.path, source.path);
    assert.equal(stack.body.stackFrames[1].source.path, path.join(s.ws, 'sub', 'init.nxs'));

    for (const [step, line] of [['next', 13], ['stepIn', 1], ['stepOut', 14]]) {
        const [response, stopped] = await Promise.all([
            dc.send(step, { threadId: 3 }), dc.waitForEvent('stopped')]);
        assert.equal(response.success, true, step);
        assert.equal(stopped.body.reason, 'step', `${step} to line ${line}`);
    }
    // The continue runs past line 15 to the breakpoint on 12.
    const [cont, stopped] = await Promise.all([
        dc.continueRequest({ threadId: 3 }), dc.waitForEvent('stopped')]);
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
