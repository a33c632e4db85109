// Breakpoints, variables and evaluation end to end: DebugClient drives nexal-dap against the
// test server, which plays the server's side of conditions, log points, variable lists and
// evaluations. Every transcript must pass the protocol's schema.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, finish, getAction, initialize, killAll, logTexts, mint, recordingClient,
    readsAsListed, startAdapter, startServer, startWithBreakpoints, stoppedThread, tempDir,
    THREAD_CHECKED, waitFor, watchedBack,
} from './harness.mjs';

const SOURCE = 'Vendas.nxs';
const KEY = 'VENDAS.NXS';

function start(lines) {
    return startWithBreakpoints(KEY, lines);
}

// A launched session whose IDE set breakpoints (DAP SourceBreakpoints) in SOURCE first.
async function session(dir, script, breakpoints,
    { type = 1, build = '7.00.170117A', tableSync = false, logFile = true } = {}) {
    const home = tempDir('home-');
    const server = await startServer(dir, script);
    const s = await startAdapter(dir, home, {}, { logFile });
    await initialize(s.dc);
    const ws = path.join(dir, 'ws');
    fs.mkdirSync(ws, { recursive: true });
    fs.writeFileSync(path.join(ws, SOURCE), '');
    const set = await s.dc.setBreakpointsRequest({
        source: { name: SOURCE, path: path.join(ws, SOURCE) }, breakpoints });
    assert.deepEqual(set.body.breakpoints.map((b) => [b.line, b.verified]),
        breakpoints.map((b) => [b.line, true]));
    const client = recordingClient(dir);
    const launched = await s.dc.launchRequest({
        program: 'VENDAS', environment: 'ENV', ravlenBin: client.program, workspaceFolders: [ws],
        ignoreFiles: true, enableTableSync: tableSync, token: mint(home, { port: server.port, type, build }),
    });
    assert.equal(launched.success, true, launched.message);
    return { ...s, server };
}

async function end(s, dir, name, options = {}) {
    await s.dc.disconnectRequest({ terminateDebuggee: true });
    assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated')));
    const verdict = await s.server.done;
    assert.equal(verdict.code, 0, verdict.stderr);
    await finish(s, dir, name, options);
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('conditions, hit counts and log points decide where the program stops', async () => {
    const dir = tempDir('bp-rules-');
    const logPoint = [
        getAction(KEY, 30),
        'expect DBGEVAL ch 3 s:"nTotal"', 'send RETURN ch 3 c:N s:"15"',
        'expect DBGEVAL ch 3 s:"cNome"', 'send RETURN ch 3 c:C s:"Jo\\xe3o"',
        'expect RETURN ch 3 c:4',
    ].join('\n');
    const s = await session(dir, `${start([10, 20, 30])}
${logPoint}
${logPoint}
${getAction(KEY, 10)}
expect DBGEVAL ch 3 s:"nTotal > 10"
send RETURN ch 3 c:L s:".F."
expect RETURN ch 3 c:4
${getAction(KEY, 20)}
expect RETURN ch 3 c:4
${getAction(KEY, 20)}
expect RETURN ch 3 c:4
${getAction('KQLIB240.NXS', 1)}
expect RETURN ch 3 c:4
${getAction(KEY, 10)}
expect DBGEVAL ch 3 s:"nTotal > 10"
send RETURN ch 3 c:L s:".T."
expect DBGGETENV ch 3 c:3 i:1 i:0
send RETURN ch 3 i:2 s:"nTotal" c:N s:"15" s:"oPed" c:O s:""
expect DBGGETENV ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:1 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:5 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:O i:1 i:1 s:"oPed"
send RETURN ch 3 i:1 s:"cObs" c:C s:"\\xe0 vista"
expect DBGEVAL ch 3 s:"nTotal * 2"
send RETURN ch 3 c:N s:"30"
expect RETURN ch 3 c:3
${getAction('FORA.NXS', 1)}
expect RETURN ch 3 c:3
${getAction(KEY, 11)}
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [
        { line: 10, condition: 'nTotal > 10' },
        { line: 20, hitCondition: '2' },
        { line: 30, logMessage: 'total={nTotal} cliente={cNome}' },
    ]);
    const { dc } = s;

    // The log point writes once for the two passes with the same values, and never stops; the
    // condition's first answer is false; the hit count stops on the second pass.
    const hit = dc.waitForEvent('stopped');
    await dc.configurationDoneRequest();
    const first = await hit;
    assert.equal(first.body.reason, 'breakpoint');
    const threadId = await stoppedThread(dc, first);
    assert.equal(first.body.description, 'Parada efetuada por número de passagens satisfeita.');
    const logged = logTexts(dc).filter((t) => t.startsWith(KEY));
    assert.deepEqual(logged, [`${KEY}(30) total={15} cliente={João}`]);
    assert.equal(dc.events.filter((e) => e.event === 'stopped').length, 1);

    // The runtime library's source runs on without a word; the condition stops once it holds.
    const [, second] = await Promise.all([
        dc.continueRequest({ threadId }), dc.waitForEvent('stopped')]);
    assert.equal(second.body.reason, 'pause');
    assert.equal(second.body.description, 'Parada efetuada por condição satisfeita.');

    // The older server's variable lists: type letters as bytes.
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepEqual(scopes.body.scopes.map((x) => [x.name, x.variablesReference, x.expensive]),
        [['Local', 51, false]]);
    const locals = await dc.variablesRequest({ variablesReference: 51 });
    assert.deepEqual(locals.body.variables.map((v) => [v.name, v.value, v.type]),
        [['nTotal', '15', 'N'], ['oPed', '...', 'O']]);
    const members = await dc.variablesRequest({
        variablesReference: locals.body.variables[1].variablesReference });
    assert.deepEqual(members.body.variables.map((v) => [v.name, v.value]),
        [['cObs', '"à vista"']]);
    const hover = await dc.evaluateRequest({ expression: 'nTotal * 2', frameId: 1,
        context: 'hover' });
    assert.equal(hover.body.result, '30');

    // With ignoreFiles, a source outside the workspace repeats the step; the next line of ours
    // stops as a step.
    const [, step] = await Promise.all([
        dc.nextRequest({ threadId }), dc.waitForEvent('stopped')]);
    assert.equal(step.body.reason, 'step');
    assert.equal(dc.events.filter((e) => e.event === 'stopped').length, 3);
    await end(s, dir, 'bp-rules');
});

// A scope of a hundred thousand variables, listed whole: the adapter holds the list and the one
// frame of its answer, and its peak is what the suites' memory check reads. It runs without a log
// file, as an editor starts it unless asked: a log would also hold that 11 MB frame as a line.
test('a scope of a hundred thousand variables', async () => {
    const dir = tempDir('bp-scope-');
    const count = 100000;
    const vars = Array.from({ length: count }, (_, i) => `s:"nVal${i}" s:"N" s:"${i * 7}"`).join(' ');
    const s = await session(dir, `${start([12])}
${getAction(KEY, 12)}
expect DBGGETENV4GL ch 3 c:3 i:1 i:0
send RETURN ch 3 i:${count} ${vars}
expect DBGGETENV4GL ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV4GL ch 3 c:1 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV4GL ch 3 c:5 i:1 i:0
send RETURN ch 3 i:0
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [{ line: 12 }], { type: 2, logFile: false });
    const { dc } = s;
    await Promise.all([dc.configurationDoneRequest(), dc.waitForEvent('stopped')]);
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepEqual(scopes.body.scopes.map((x) => [x.name, x.variablesReference,
        x.namedVariables, x.expensive]), [['Local', 51, count, true]]);
    const locals = await dc.variablesRequest({ variablesReference: 51 });
    assert.equal(locals.body.variables.length, count);
    locals.body.variables.forEach((v, i) => {
        assert.deepEqual([v.name, v.value, v.type, v.variablesReference],
            [`nVal${i}`, String(i * 7), 'N', 0]);
    });
    // 548 MiB under the thread checker.
    await end(s, dir, 'bp-scope-100k', THREAD_CHECKED ? { peakBoundMiB: 768 } : {});
});

test('variables and evaluation against a 4GL server, with ten thousand children', async () => {
    const dir = tempDir('bp-vars-');
    const big = Array.from({ length: 10000 }, (_, i) => `s:"n${i}\\xe7" s:"N" s:"${i}"`).join(' ');
    const s = await session(dir, `${start([12])}
${getAction(KEY, 12)}
expect DBGGETENV4GL ch 3 c:3 i:1 i:0
send RETURN ch 3 i:4 s:"nTotal" s:"N" s:"15" s:"cNome" s:"C" s:"Jo\\xe3o \\x80" s:"aItens" s:"A" s:"" s:"uTmp" s:"X"
expect DBGEVAL4GL ch 3 s:"LEN(aItens)"
send RETURN ch 3 s:"N" s:"2"
expect DBGGETENV4GL ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV4GL ch 3 c:1 i:1 i:0
send RETURN ch 3 i:1 s:"oApp" s:"O" s:""
expect DBGGETENV4GL ch 3 c:5 i:1 i:0
send RETURN ch 3
expect DBGGETENV4GL ch 3 c:6 i:1 i:0
send RETURN ch 3 i:1 s:"SA1" s:"N" s:""
expect DBGGETENV4GL ch 3 c:O i:1 i:1 s:"aItens"
send RETURN ch 3 i:2 s:"[1]" s:"O" s:"" s:"[2]" s:"C" s:"\\xe9"
expect DBGGETENV4GL ch 3 c:O i:1 i:1 s:"aItens:[1]"
send RETURN ch 3 i:1 s:"cDescri\\xe7\\xe3o" s:"C" s:"Caf\\xe9"
expect DBGEVAL4GL ch 3 s:"self:cNome"
send RETURN ch 3 s:"C" s:"Jo\\xe3o \\x80"
expect DBGEVAL4GL ch 3 s:"aItens"
send RETURN ch 3 s:"A" s:""
expect DBGEVAL4GL ch 3 s:"LEN(aItens)"
send RETURN ch 3 s:"N" s:"2"
expect DBGGETENV4GL ch 3 c:7 i:1 i:1 s:"SA1"
send RETURN ch 3 i:1 s:"A1_NOME" s:"C" s:"Jos\\xe9"
expect DBGGETENV4GL ch 3 c:O i:1 i:1 s:"oApp"
send RETURN ch 3 i:10000 ${big}
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [{ line: 12 }], { type: 2, tableSync: true });
    const { dc } = s;
    const [, stopped] = await Promise.all([dc.configurationDoneRequest(),
        dc.waitForEvent('stopped')]);
    assert.equal(stopped.body.reason, 'breakpoint');

    // The static scope's reply is empty: left out, and the session goes on.
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepEqual(scopes.body.scopes.map((x) => [x.name, x.variablesReference,
        x.namedVariables]), [['Local', 51, 4], ['Public', 49, 1], ['Table', 54, 1]]);
    const locals = await dc.variablesRequest({ variablesReference: 51 });
    assert.deepEqual(locals.body.variables.map((v) => [v.name, v.value, v.type,
        v.namedVariables]), [
        ['nTotal', '15', 'N', 0], ['cNome', '"João €"', 'C', 0], ['aItens', '{size=2}', 'A', 2]]);
    const items = await dc.variablesRequest({
        variablesReference: locals.body.variables[2].variablesReference });
    assert.deepEqual(items.body.variables.map((v) => [v.name, v.value]),
        [['aItens:[1]', '...'], ['[2]', '"é"']]);
    const nested = await dc.variablesRequest({
        variablesReference: items.body.variables[0].variablesReference });
    assert.deepEqual(nested.body.variables.map((v) => [v.name, v.value]),
        [['cDescrição', '"Café"']]);

    const name = await dc.evaluateRequest({ expression: '::cNome', frameId: 1, context: 'repl' });
    assert.equal(name.body.result, '"João €"');
    assert.equal(name.body.variablesReference, 0);
    const array = await dc.evaluateRequest({ expression: 'aItens', frameId: 1, context: 'hover' });
    assert.deepEqual([array.body.result, array.body.namedVariables], ['Array {size=2}', 2]);
    // The name and frame of the scope's aItens: the same reference.
    assert.equal(array.body.variablesReference, locals.body.variables[2].variablesReference);
    const table = await dc.evaluateRequest({ expression: 'table:SA1', frameId: 1,
        context: 'watch' });
    assert.deepEqual([table.body.result, table.body.namedVariables], ['SA1 (Table)', 1]);
    const tables = await dc.variablesRequest({ variablesReference: 54 });
    assert.deepEqual(tables.body.variables.map((v) => [v.name, v.type, v.variablesReference]),
        [['SA1', 'Table', table.body.variablesReference]]);
    const fields = await dc.variablesRequest({ variablesReference: table.body.variablesReference });
    assert.deepEqual(fields.body.variables.map((v) => [v.name, v.value]),
        [['A1_NOME', '"José"']]);

    const publics = await dc.variablesRequest({ variablesReference: 49 });
    const children = await dc.variablesRequest({
        variablesReference: publics.body.variables[0].variablesReference });
    assert.equal(children.body.variables.length, 10000);
    children.body.variables.forEach((v, i) => {
        assert.equal(v.name, `n${i}ç`);
        assert.equal(v.value, String(i));
    });
    await end(s, dir, 'bp-vars');
});

// "Add to Watch" on every variable, member and element: its evaluateName, as the language writes
// it, is what the server is asked to evaluate, and the watch reads as the list does.
test('every member a client watches is evaluated by its evaluateName and reads as listed', async () => {
    const dir = tempDir('bp-watch-');
    const s = await session(dir, `${start([12])}
${getAction(KEY, 12)}
expect DBGGETENV ch 3 c:3 i:1 i:0
send RETURN ch 3 i:3 s:"aItens" c:A s:"" s:"oCli" c:O s:"" s:"nTotal" c:N s:"15"
expect DBGEVAL ch 3 s:"LEN(aItens)"
send RETURN ch 3 c:N s:"2"
expect DBGGETENV ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:1 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:5 i:1 i:0
send RETURN ch 3 i:0
expect DBGEVAL ch 3 s:"aItens"
send RETURN ch 3 c:A s:""
expect DBGEVAL ch 3 s:"LEN(aItens)"
send RETURN ch 3 c:N s:"2"
expect DBGGETENV ch 3 c:O i:1 i:1 s:"aItens"
send RETURN ch 3 i:2 s:"[1]" c:O s:"" s:"[2]" c:C s:"\\xe9"
expect DBGEVAL ch 3 s:"aItens[1]"
send RETURN ch 3 c:O s:""
expect DBGGETENV ch 3 c:O i:1 i:1 s:"aItens:[1]"
send RETURN ch 3 i:1 s:"cDescri\\xe7\\xe3o" c:C s:"Caf\\xe9"
expect DBGEVAL ch 3 s:"aItens[1]:cDescri\\xe7\\xe3o"
send RETURN ch 3 c:C s:"Caf\\xe9"
expect DBGEVAL ch 3 s:"aItens[2]"
send RETURN ch 3 c:C s:"\\xe9"
expect DBGEVAL ch 3 s:"oCli"
send RETURN ch 3 c:O s:""
expect DBGGETENV ch 3 c:O i:1 i:1 s:"oCli"
send RETURN ch 3 i:1 s:"NOME" c:C s:"ANA"
expect DBGEVAL ch 3 s:"oCli:NOME"
send RETURN ch 3 c:C s:"ANA"
expect DBGEVAL ch 3 s:"nTotal"
send RETURN ch 3 c:N s:"15"
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`, [{ line: 12 }]);
    const { dc } = s;
    await Promise.all([dc.configurationDoneRequest(), dc.waitForEvent('stopped')]);
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepEqual(scopes.body.scopes.map((x) => x.name), ['Local']);
    const watched = await watchedBack(dc, 1, scopes.body.scopes[0].variablesReference);
    assert.deepEqual(watched.map((w) => [w.name, w.evaluateName]), [
        ['aItens', 'aItens'], ['aItens:[1]', 'aItens[1]'], ['cDescrição', 'aItens[1]:cDescrição'],
        ['[2]', 'aItens[2]'], ['oCli', 'oCli'], ['NOME', 'oCli:NOME'], ['nTotal', 'nTotal']]);
    for (const w of watched) assert.ok(readsAsListed(w), `${w.evaluateName}: ${w.result} is not ${w.value}`);
    await end(s, dir, 'bp-watch');
});

// A source outside the launch's workspace folders is one the server never runs: its breakpoints
// are not verified, with the reason. Set before the launch (the folders not known yet) they are
// reported as changed once the launch names the folders; set after it, their answer says so.
test('breakpoints outside the workspace folders are not verified, with the reason', async () => {
    const dir = tempDir('bp-outside-');
    const server = await startServer(dir, `expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
expect DBGSETBREAK ch 3 b:1 s:"OUTSIDE.NXS" i:3 s:""
send RETURN ch 3
expect DBGSETBREAK ch 3 b:1 s:"${KEY}" i:12 s:""
send RETURN ch 3
expect RETURN ch 3
mark idle-answered
closed
`);
    const home = tempDir('home-');
    const s = await startAdapter(dir, home);
    await initialize(s.dc);
    const ws = path.join(dir, 'ws');
    const elsewhere = path.join(dir, 'elsewhere');
    for (const folder of [ws, elsewhere]) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(ws, SOURCE), '');
    fs.writeFileSync(path.join(elsewhere, 'Outside.nxs'), '');
    const outside = { name: 'Outside.nxs', path: path.join(elsewhere, 'Outside.nxs') };
    const inside = { name: SOURCE, path: path.join(ws, SOURCE) };
    const before = await s.dc.setBreakpointsRequest({ source: outside, breakpoints: [{ line: 3 }] });
    assert.equal(before.body.breakpoints[0].verified, true, 'no folders are known before the launch');
    await s.dc.setBreakpointsRequest({ source: inside, breakpoints: [{ line: 12 }] });

    const reason = /outside the workspace folders of the launch/;
    const changed = s.dc.waitForEvent('breakpoint');
    const launched = await s.dc.launchRequest({
        program: 'VENDAS', ravlenBin: recordingClient(dir).program, workspaceFolders: [ws],
        token: mint(home, { port: server.port }),
    });
    assert.equal(launched.success, true, launched.message);
    const event = await changed;
    assert.equal(event.body.reason, 'changed');
    assert.equal(event.body.breakpoint.id, before.body.breakpoints[0].id);
    assert.equal(event.body.breakpoint.verified, false);
    assert.match(event.body.breakpoint.message, reason);

    const after = await s.dc.setBreakpointsRequest({ source: outside, breakpoints: [{ line: 3 }] });
    assert.deepEqual(after.body.breakpoints.map((b) => b.verified), [false]);
    assert.match(after.body.breakpoints[0].message, reason);
    const still = await s.dc.setBreakpointsRequest({ source: inside, breakpoints: [{ line: 12 }] });
    assert.deepEqual(still.body.breakpoints.map((b) => b.verified), [true]);
    assert.equal(s.dc.events.filter((e) => e.event === 'breakpoint').length, 1);

    await s.dc.configurationDoneRequest();
    // Under load the server's idle notice may come after the configuration: the disconnect waits
    // for its answer, which this script expects before the close.
    assert.ok(await waitFor(() => server.marked('idle-answered')), 'the idle notice is answered');
    await s.dc.disconnectRequest({});
    assert.equal((await server.done).code, 0);
    await finish(s, dir, 'bp-outside');
});
