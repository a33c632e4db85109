// A replayed session end to end: the test makes a recorded execution archive, the adapter's
// import mode turns it into a replay database, and DebugClient launches a replay of it. The
// emulator answers in place of a server: the stop, a stack of its one frame, empty variables and
// evaluations, and the end on disconnect. No server runs.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
    adapter, checkEnvironment, finish, initialize, killAll, logTexts, startAdapter, stoppedThread,
    tempDir,
} from './harness.mjs';

// The base of the archive's password, given to the import as its setting.
const PASSWORD_BASE = 'e2e replay password';

const LOG = [
    '<Push>U_MAIN',
    '<10:00:00:000> PROG.NXS-10-01/01/2019 09:00:00',
    'nTotal (N) (4) = 10',
    '<10:00:00:005> PROG.NXS-11-01/01/2019 09:00:00',
    '<Push>CALC',
    '<10:00:00:010> LIB.NXS-20-02/01/2019',
    '<Pop>CALC',
    '<10:00:00:020> PROG.NXS-12-01/01/2019 09:00:00',
    '',
].join('\r\n');

function hex(algorithm, text) {
    return crypto.createHash(algorithm).update(text).digest('hex');
}

// As the import derives it: hex MD5 of the base and the log's size, then six hex SHA-512s.
function derivedPassword(base, logSize) {
    let password = hex('md5', base + String(logSize));
    for (let i = 0; i < 6; i++) password = hex('sha512', password);
    return password;
}

// A password-protected zip made by 7-Zip.
function makeArchive(dir) {
    const entries = path.join(dir, 'entries');
    fs.mkdirSync(entries);
    fs.writeFileSync(path.join(entries, 'VERSION.TXT'), '11.4.7.201901011200');
    fs.writeFileSync(path.join(entries, 'EXECUTIONSINFO.TXT'), JSON.stringify({
        replayVersion: '1.0',
        e1: { id: 7, recordingStart: 1546336800000, recordingEnd: 1546336800020,
            serverBuild: '7.00.170117A', startProgram: 'PEDIDOS' },
    }));
    fs.writeFileSync(path.join(entries, 'orxreplay.log'), LOG);
    const archive = path.join(dir, 'work', 'run.orxreplay');
    fs.mkdirSync(path.dirname(archive));
    const zip = spawnSync('7zz', ['a', '-tzip', '-bd', '-y',
        `-p${derivedPassword(PASSWORD_BASE, Buffer.byteLength(LOG))}`, archive,
        'VERSION.TXT', 'EXECUTIONSINFO.TXT', 'orxreplay.log'], { cwd: entries, encoding: 'utf8' });
    assert.equal(zip.status, 0, zip.stdout + zip.stderr);
    return archive;
}

// The adapter's import mode, run in the archive's folder.
function importArchive(dir, archive) {
    const temp = path.join(dir, 'tmp');
    fs.mkdirSync(temp);
    const run = spawnSync(adapter, ['--importORXReplay', path.basename(archive)], {
        cwd: path.dirname(archive),
        env: { ...process.env, TMPDIR: temp, TZ: 'UTC', NEXAL_REPLAY_DEFAULT_PASSWORD: PASSWORD_BASE },
        encoding: 'utf8',
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const map = JSON.parse(fs.readFileSync(path.join(path.dirname(archive), '.orxreplay', '.dbmap')));
    const folder = map['run.orxreplay'];
    assert.ok(folder && fs.existsSync(path.join(folder, 'tmp.rpl')), JSON.stringify(map));
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('a replay of an imported archive: stop, stack, empty variables and evaluation, disconnect',
    async () => {
        const dir = tempDir('replay-');
        const archive = makeArchive(dir);
        importArchive(dir, archive);
        const work = path.dirname(archive);
        const home = tempDir('home-');
        const session = await startAdapter(dir, home, {}, { cwd: work });
        const { dc } = session;
        await initialize(dc);
        // The emulator stops in its one recorded source, on line 321.
        const source = { name: 'tgridkwd.nxs', path: path.join(work, 'tgridkwd.nxs') };
        const set = await dc.setBreakpointsRequest({ source, breakpoints: [{ line: 321 }] });
        assert.equal(set.body.breakpoints[0].verified, true);

        const launched = await dc.launchRequest({ ORXReplayFile: archive });
        assert.equal(launched.success, true);
        // The stop follows the session information after the emulator's pause of 5 seconds.
        const [stopped] = await Promise.all([
            dc.waitForEvent('stopped', 20000), dc.configurationDoneRequest()]);
        assert.equal(stopped.body.reason, 'breakpoint');
        const threadId = await stoppedThread(dc, stopped);

        const stack = await dc.stackTraceRequest({ threadId, startFrame: 0, levels: 20 });
        assert.equal(stack.body.totalFrames, 1);
        assert.deepEqual(stack.body.stackFrames.map((f) => [f.id, f.name, f.line, f.source.name]),
            [[0, 'TGridkwd', 321, 'tgridkwd.nxs']]);

        const scopes = await dc.scopesRequest({ frameId: 0 });
        assert.deepEqual(scopes.body.scopes, []);
        const variables = await dc.variablesRequest({ variablesReference: 61 });
        assert.equal(variables.success, true);
        assert.deepEqual(variables.body.variables, []);
        const evaluated = await dc.evaluateRequest({ expression: 'nTotal', frameId: 0 });
        assert.equal(evaluated.success, true);
        assert.equal(evaluated.body.result, '');

        const [disconnected, terminated] = await Promise.all([
            dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
        assert.equal(disconnected.success, true);
        assert.ok(terminated);
        assert.ok(logTexts(dc).includes('DOR-OV finished.'));
        await finish(session, dir, 'replay');

        // The emulator read the imported database: its four recorded steps.
        const log = fs.readFileSync(session.log, 'utf8');
        assert.match(log, /Quantidade de timeLines retornada 4/);
        assert.match(log, /Mensagem {2}YB_DBGDISCONNET recebida \(EMULATOR\)/);
        assert.match(log, /Finalizando o emulador/);
    });

test('a replay of an archive that was never imported is refused', async () => {
    const dir = tempDir('replay-new-');
    const archive = makeArchive(dir);
    const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: path.dirname(archive) });
    const { dc } = session;
    await initialize(dc);
    const launched = await dc.launchRequest({ ORXReplayFile: archive })
        .catch((e) => ({ success: false, message: e.message }));
    assert.equal(launched.success, false);
    assert.equal(launched.message,
        'ORX Replay file not imported. Import it with --importORXReplay first.');
    await finish(session, dir, 'replay-new');
});
