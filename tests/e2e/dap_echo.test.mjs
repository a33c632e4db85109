// The DAP layer against an independent DAP client: DebugClient starts nexal-dap-echo (the
// layer behind a trivial responder), drives a session with non-ASCII text in its arguments,
// and everything the program wrote on stdout is validated against the protocol's schema.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import testsupport from '@vscode/debugadapter-testsupport';
import { validate as validateFile } from './harness.mjs';

const { DebugClient } = testsupport;

const echo = process.env.NEXAL_DAP_ECHO;
const validator = process.env.DAP_VALIDATE;
const outDir = fs.mkdtempSync(path.join(process.env.NEXAL_E2E_OUT || os.tmpdir(), 'dap-echo-'));

// Keeps every byte the adapter wrote, exactly as it arrived.
class RecordingClient extends DebugClient {
    constructor(...args) {
        super(...args);
        this.recorded = [];
    }
    handleData(data) {
        this.recorded.push(Buffer.from(data));
        super.handleData(data);
    }
}

function validate(name, bytes) {
    return validateFile(path.join(outDir, name), bytes);
}

function exitOf(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
        else child.on('exit', (code) => resolve(code));
    });
}

test('environment', () => {
    assert.ok(echo && fs.existsSync(echo), `NEXAL_DAP_ECHO is not the built program: ${echo}`);
    assert.ok(validator && fs.existsSync(validator), `DAP_VALIDATE not found: ${validator}`);
});

test('a session with non-ASCII arguments, checked by a real client and the schema', async () => {
    const log = path.join(outDir, 'session.log');
    const dc = new RecordingClient(echo, `--log-file=${log}`, 'nexal');
    await dc.start();
    const child = dc._adapterProcess;

    const [init] = await Promise.all([dc.initializeRequest(), dc.waitForEvent('initialized')]);
    assert.equal(init.command, 'initialize');
    assert.equal(init.body.supportsConfigurationDoneRequest, true);
    assert.equal(init.body.supportTerminateDebuggee, true);
    assert.deepEqual(init.body.exceptionBreakpointFilters, [
        { filter: 'all', label: 'Todas', default: true },
    ]);

    const program = 'C:/Relatórios/JOSÉ é € 日本.prg';
    const [launch, logEvent] = await Promise.all([
        dc.launchRequest({ program, token: 'c3VwZXItc2VjcmV0LXRva2Vu', workspaceFolders: ['/w/ação'] }),
        dc.waitForEvent('ZEK/log'),
    ]);
    assert.equal(launch.success, true);
    assert.equal(logEvent.body.message, `launch ${program}`);
    assert.equal(logEvent.body.level, 'INFO');
    assert.equal(logEvent.seq, launch.seq + 1);

    const source = {
        name: 'Relatório.prg',
        path: '/w/Relatório € 日本.prg',
        checksums: [{ algorithm: 'SHA256', checksum: 'ab01' }],
    };
    const breakpoints = await dc.setBreakpointsRequest({
        source,
        breakpoints: [{ line: 3 }, { line: 7, condition: 'cNome == "Ç"' }],
    });
    assert.deepEqual(
        breakpoints.body.breakpoints.map((b) => [b.id, b.line, b.verified, b.source.path]),
        [
            [1, 3, true, source.path],
            [2, 7, false, source.path],
        ],
    );
    assert.equal(breakpoints.body.breakpoints[1].message, 'condição: cNome == "Ç"');
    assert.deepEqual(breakpoints.body.breakpoints[0].source.checksums, source.checksums);

    await dc.configurationDoneRequest();
    const threads = await dc.threadsRequest();
    assert.deepEqual(threads.body.threads, [{ id: 1, name: 'Sessão principal' }]);

    const stack = await dc.stackTraceRequest({ threadId: 1 });
    assert.equal(stack.body.stackFrames[0].source.path, '/w/Relatório.prg');
    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.equal(scopes.body.scopes[0].name, 'Locais');
    const variables = await dc.variablesRequest({ variablesReference: 61 });
    assert.equal(variables.body.variables[0].value, 'José € 日本');

    const expression = 'é € 日本 — Ç ß 🙂';
    const evaluated = await dc.evaluateRequest({ expression, context: 'hover' });
    assert.equal(evaluated.body.result, expression);

    const [next, stopped] = await Promise.all([
        dc.nextRequest({ threadId: 1 }),
        dc.waitForEvent('stopped'),
    ]);
    assert.equal(next.success, true);
    assert.equal(stopped.body.reason, 'step');

    const setVariable = await dc.send('setVariable', {
        variablesReference: 61, name: 'cNome', value: 'Ñandú',
    });
    assert.equal(setVariable.body.value, 'Ñandú');
    const sourceResponse = await dc.send('source', { sourceReference: 1 });
    assert.equal(sourceResponse.body.content, '');
    for (const command of ['exceptionInfo', 'modules', 'loadedSources', 'completions',
        'gotoTargets', 'stepInTargets', 'pause', 'stepBack', 'restartFrame']) {
        const response = await dc.send(command, { threadId: 1, frameId: 1, text: 'A', column: 1 });
        assert.equal(response.command, command);
    }
    const settings = await dc.send('$changeSettings', {
        settings: [{ key: 'enableTableSync', value: false }],
    });
    assert.deepEqual(settings.body, {});

    await assert.rejects(dc.send('readMemory', { memoryReference: '0' }),
        /Comando desconhecido: readMemory/);

    await dc.disconnectRequest({ terminateDebuggee: true });
    assert.equal(await exitOf(child), 0);

    const count = validate('session.out', Buffer.concat(dc.recorded));
    assert.ok(count >= 25, `only ${count} messages`);

    const logged = fs.readFileSync(log, 'utf8');
    assert.match(logged, /DAP Rcv < - .*"command":"launch"/);
    assert.ok(!logged.includes('c3VwZXItc2VjcmV0LXRva2Vu'), 'the token reached the log');
});

test('end of standard input ends the program cleanly', async () => {
    const child = spawn(echo, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    const body = JSON.stringify({ type: 'request', seq: 1, command: 'initialize', arguments: {} });
    child.stdin.end(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    assert.equal(await exitOf(child), 0);
    const bytes = Buffer.concat(out);
    assert.equal(validate('eof.out', bytes), 2);
    assert.match(bytes.toString('utf8'), /"event":"initialized"/);
});
