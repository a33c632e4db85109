// Replayed sessions end to end: a recorded execution archive, the adapter's import mode that
// turns it into a replay database, and DebugClient launching a replay of it, which walks the
// recording forwards and backwards. No server runs.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
    adapter, checkEnvironment, finish, initialize, killAll, logTexts, readsAsListed, recordedRun,
    RUN_PASSWORD_BASE, startAdapter, stoppedThread, tempDir, watchedBack,
} from './harness.mjs';

// The VS Code extension's import runner, which reads the adapter's --progress lines.
const recorded = createRequire(import.meta.url)(path.resolve(path.dirname(fileURLToPath(import.meta.url)),
    '../../editors/vscode/src/import.js'));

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

// The adapter's import mode, run in the archive's folder, with its databases in dir/tmp. The
// adapters that launch the replays have the TMPDIR of the test's own process, as an editor started
// elsewhere than the shell that imported has: a launch finds a database right in the temporary
// folder its import made it in, whatever TMPDIR the launch has.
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

test('an archive made by 7-Zip replays its steps from the first until the disconnect', async () => {
    const dir = tempDir('replay-');
    const archive = makeArchive(dir);
    importArchive(dir, archive);
    const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: path.dirname(archive) });
    const { dc } = session;
    await initialize(dc);
    const [stopped] = await Promise.all([
        dc.waitForEvent('stopped'), dc.launchRequest({ ORXReplayFile: archive }),
        dc.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'entry');
    const threadId = await stoppedThread(dc, stopped);
    const stack = await dc.stackTraceRequest({ threadId });
    assert.deepEqual(stack.body.stackFrames.map((f) => [f.id, f.name, f.line, f.source.name]),
        [[0, 'U_MAIN', 10, 'PROG.NXS']]);

    const [disconnected, terminated] = await Promise.all([
        dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
    assert.equal(disconnected.success, true);
    assert.ok(terminated);
    assert.ok(logTexts(dc).includes('DOR-OV finished.'));
    // A replay answers all that initialize claimed: nothing is withdrawn.
    assert.deepEqual(dc.events.filter((e) => e.event === 'capabilities'), []);
    await finish(session, dir, 'replay');
});

test('a recorded run walked forwards and backwards: stack, scopes, values, evaluate, breakpoints, both ends',
    async () => {
        const dir = tempDir('replay-run-');
        const { work, archive, sources } = recordedRun(dir);
        const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
        const { dc } = session;
        await initialize(dc);
        const lib = { name: 'LIB.NXS', path: path.join(sources, 'LIB.NXS') };
        const prog = { name: 'PROG.NXS', path: path.join(sources, 'PROG.NXS') };
        // Set before the launch, as an editor sets them: SOMA's "? nRes" the second time it runs,
        // the loop's call when nI is 3, and a condition a replay cannot test.
        const set = await dc.setBreakpointsRequest({ source: lib, breakpoints: [
            { line: 32, hitCondition: '2' }, { line: 23, condition: 'nI == 3' },
            { line: 25, condition: 'LEN(aItens) > 1' }] });
        assert.equal(set.success, true);
        const [entry, launched, , changed] = await Promise.all([
            dc.waitForEvent('stopped'),
            dc.launchRequest({ ORXReplayFile: archive, workspaceFolders: [work] }),
            dc.configurationDoneRequest(),
            dc.waitForEvent('breakpoint')]);
        assert.equal(launched.success, true);
        assert.equal(entry.body.reason, 'entry');
        assert.equal(changed.body.breakpoint.id, set.body.breakpoints[2].id);
        assert.equal(changed.body.breakpoint.verified, false);
        assert.match(changed.body.breakpoint.message, /only a recorded variable compared with a literal/);
        const threadId = await stoppedThread(dc, entry);

        const stackOf = async () => (await dc.stackTraceRequest({ threadId })).body.stackFrames
            .map((f) => `${f.name} ${f.source.name}:${f.line}`);
        // A move's stop, which follows its answer.
        const move = async (request) => {
            const [stopped, response] = await Promise.all([
                dc.waitForEvent('stopped'), dc.send(request, { threadId })]);
            assert.equal(response.success, true);
            assert.equal(stopped.body.threadId, threadId);
            return stopped.body;
        };
        const variables = async (variablesReference) =>
            (await dc.variablesRequest({ variablesReference })).body.variables
                .map((v) => `${v.name}=${v.value}`);
        // Each scope with its variables, as the Variables view shows them.
        const scopes = async (frameId) => {
            const shown = {};
            for (const scope of (await dc.scopesRequest({ frameId })).body.scopes) {
                shown[scope.name] = await variables(scope.variablesReference);
            }
            return shown;
        };
        const evaluate = (expression, frameId) => dc.evaluateRequest({ expression, frameId, context: 'watch' })
            .then((r) => r.body.result, (e) => `error: ${e.message}`);

        // The first step: U_MAIN's first line, nothing assigned yet.
        let stack = (await dc.stackTraceRequest({ threadId })).body;
        assert.equal(stack.totalFrames, 1);
        assert.equal(stack.stackFrames[0].source.path, prog.path);
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:11']);
        assert.deepEqual(await scopes(0), {});

        // Three lines on: every scope, an array's elements and an object's members.
        for (let i = 0; i < 3; i++) assert.equal((await move('next')).reason, 'step');
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:14']);
        const main = await dc.scopesRequest({ frameId: 0 });
        assert.deepEqual(main.body.scopes.map((s) => [s.name, s.namedVariables]),
            [['Local', 3], ['Private', 1], ['Public', 1], ['Static', 1]]);
        const locals = (await dc.variablesRequest({ variablesReference: main.body.scopes[0].variablesReference }))
            .body.variables;
        assert.deepEqual(locals.map((v) => `${v.name}=${v.value}`), ['nTotal=0', 'nQtd=3', 'aItens={size=2}']);
        assert.equal(locals[2].namedVariables, 2);
        assert.deepEqual(await variables(locals[2].variablesReference), ['[1]="A"', '[2]=5']);
        assert.deepEqual(await scopes(0), {
            Local: ['nTotal=0', 'nQtd=3', 'aItens={size=2}'], Private: ['oCli=...'],
            Public: ['pGlobal="g"'], Static: ['sVersao="1.0"'],
        });
        // A watch on every variable, element and member, by its evaluateName, reads as listed.
        const watched = [];
        for (const scope of main.body.scopes) watched.push(...await watchedBack(dc, 0, scope.variablesReference));
        assert.deepEqual(watched.map((w) => w.evaluateName), ['nTotal', 'nQtd', 'aItens', 'aItens[1]',
            'aItens[2]', 'oCli', 'oCli:NOME', 'oCli:IDADE', 'pGlobal', 'sVersao']);
        for (const w of watched) assert.ok(readsAsListed(w), `${w.evaluateName}: ${w.result} is not ${w.value}`);
        const cli = await dc.evaluateRequest({ expression: 'oCli', frameId: 0, context: 'watch' });
        assert.equal(cli.body.result, 'Object {...}');
        assert.deepEqual(await variables(cli.body.variablesReference), ['NOME="ANA"', 'IDADE=30']);
        assert.equal(await evaluate('oCli:NOME', 0), '"ANA"');
        assert.equal(await evaluate('aItens[2]', 0), '5');
        assert.equal(await evaluate('nQtd + 1', 0),
            'error: Only recorded variables can be shown in a replay: "nQtd + 1" is not a variable name or member path.');

        // continue: the hit count's second arrival in SOMA, seen from every frame.
        assert.equal((await move('continue')).reason, 'breakpoint');
        assert.deepEqual(await stackOf(), ['SOMA LIB.NXS:32', 'CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        // The privates and publics are every frame's.
        const shared = { Private: ['oCli=...'], Public: ['pGlobal="g"'] };
        assert.deepEqual(await scopes(2), { Local: ['nA=1', 'nB=2', 'nRes=3'], ...shared });
        assert.equal(await evaluate('nI', 1), '2');
        assert.equal(await evaluate('nTotal', 1), '1');
        assert.equal(await evaluate('nQtd', 0), '3');
        // Back one line, out to the caller, and on to the condition's step: the loop's nI and
        // nTotal changed.
        await move('stepBack');
        assert.deepEqual(await stackOf(), ['SOMA LIB.NXS:31', 'CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        await move('stepOut');
        assert.deepEqual(await stackOf(), ['CALCULA LIB.NXS:33', 'U_MAIN PROG.NXS:14']);
        assert.equal((await move('continue')).reason, 'breakpoint');
        assert.deepEqual(await stackOf(), ['CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        // CALCULA's frame is 1 (U_MAIN's is 0): frames are named from the bottom.
        assert.equal(await evaluate('nI', 1), '3');
        assert.equal(await evaluate('nTotal', 1), '3');
        // In: SOMA's third call.
        await move('stepIn');
        assert.deepEqual(await stackOf(), ['SOMA LIB.NXS:31', 'CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        assert.deepEqual(await scopes(1), { Local: ['nTotal=3', 'nVezes=3', 'nI=3'], ...shared });

        // Backwards: the condition's step, then the hit count's arrival, with the loop's values as
        // they were there.
        assert.equal((await move('reverseContinue')).reason, 'breakpoint');
        assert.deepEqual(await stackOf(), ['CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        assert.equal((await move('reverseContinue')).reason, 'breakpoint');
        assert.deepEqual(await stackOf(), ['SOMA LIB.NXS:32', 'CALCULA LIB.NXS:23', 'U_MAIN PROG.NXS:14']);
        assert.equal(await evaluate('nI', 1), '2');
        assert.equal(await evaluate('nTotal', 1), '1');

        // Forwards past the last stop: the recording's end, where it stays.
        assert.equal((await move('continue')).reason, 'breakpoint');
        const end = await move('continue');
        assert.deepEqual([end.reason, end.description], ['step', 'The recording ends here.']);
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:16']);
        assert.equal(await evaluate('aItens', 0), 'Array {size=3}');
        assert.equal(await evaluate('nResult', 0), '6');
        assert.deepEqual((await move('next')).description, 'The recording ends here.');
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:16']);

        // A goto within the source of the top frame.
        const targets = await dc.send('gotoTargets', { source: prog, line: 13 });
        assert.equal(targets.body.targets.length, 1);
        const [jumped] = await Promise.all([dc.waitForEvent('stopped'),
            dc.send('goto', { threadId, targetId: targets.body.targets[0].id })]);
        assert.equal(jumped.body.reason, 'goto');
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:13']);

        // Without breakpoints, backwards to the start, where it stays.
        await dc.setBreakpointsRequest({ source: lib, breakpoints: [] });
        const start = await move('reverseContinue');
        assert.deepEqual([start.reason, start.description], ['step', 'The recording starts here.']);
        assert.deepEqual(await stackOf(), ['U_MAIN PROG.NXS:11']);
        assert.equal((await move('stepBack')).description, 'The recording starts here.');

        const [disconnected] = await Promise.all([
            dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
        assert.equal(disconnected.success, true);
        await finish(session, dir, 'replay-run');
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

// A name whose bytes are not UTF-8 (written under another locale) is kept in the map without
// loss, and an editor that names it as JSON can (each such byte as a lone surrogate) replays it.
// What stands where the map names a database (a pipe), and a map that is not JSON, are said.
test('the launch finds a name that is not UTF-8, and says what is wrong with a map or a database', async () => {
    const dir = tempDir('replay-names-');
    const archive = makeArchive(dir);
    importArchive(dir, archive);
    const work = path.dirname(archive);
    fs.copyFileSync(archive, Buffer.concat([Buffer.from(path.join(work, 'rec')), Buffer.from([0xe7]),
        Buffer.from('.orxreplay')]));
    const imported = spawnSync('sh', ['-c', 'exec "$0" --importORXReplay "$(printf \'rec\\347.orxreplay\')"',
        adapter], {
        cwd: work,
        env: { ...process.env, TMPDIR: path.join(dir, 'tmp'), TZ: 'UTC',
            NEXAL_REPLAY_DEFAULT_PASSWORD: PASSWORD_BASE },
        encoding: 'utf8',
    });
    assert.equal(imported.status, 0, imported.stdout + imported.stderr);
    const mapFile = path.join(work, '.orxreplay', '.dbmap');
    assert.match(fs.readFileSync(mapFile, 'latin1'), /"rec\\udce7\.orxreplay"/);

    const launch = async (name, file) => {
        const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
        const { dc } = session;
        await initialize(dc);
        const launched = await Promise.all([dc.launchRequest({ ORXReplayFile: file }),
            dc.configurationDoneRequest()]).then(() => ({ success: true }), (e) => ({ success: false, message: e.message }));
        if (launched.success) await dc.disconnectRequest({ terminateDebuggee: true });
        await finish(session, dir, name);
        return launched;
    };
    assert.deepEqual(await launch('replay-names', path.join(work, 'rec\udce7.orxreplay')), { success: true });

    const database = mappedDatabase(work);
    fs.unlinkSync(database);
    assert.equal(spawnSync('mkfifo', [database]).status, 0);
    assert.deepEqual(await launch('replay-fifo', archive), { success: false, message:
        `The replay database ${database} cannot be replayed: it is a named pipe (FIFO), not a regular file.` });

    fs.writeFileSync(mapFile, '{"run.orxreplay": ');
    const broken = await launch('replay-broken-map', archive);
    assert.equal(broken.success, false);
    assert.ok(broken.message.startsWith('ORX Replay file not imported. Import it with --importORXReplay first. '
        + `The map ${mapFile} cannot be read: it is not JSON (at byte `), broken.message);
});

// Runs SQL on a replay database as a hand that crafts one would (python's own sqlite3).
function craft(database, sql) {
    const run = spawnSync(process.env.DAP_VALIDATE_PYTHON || 'python3', ['-c',
        'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.executescript(sys.argv[2])\nc.close()',
        database, sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
}

// The database the map of the work folder names for the archive.
function mappedDatabase(work) {
    const map = JSON.parse(fs.readFileSync(path.join(work, '.orxreplay', '.dbmap')));
    return path.join(map['run.orxreplay'], 'tmp.rpl');
}

// The map may come with a cloned repository, the database too: links between steps that loop
// and a million stack rows at the step a replay opens at. Every request an editor makes is
// answered within a second (or fails, naming the file), and the file is left as it was.
test('crafted replay databases: looping links and a million stack rows answered within a second each',
    async () => {
        // Each craft, and what the entry stop's stack then answers: a failure naming the link, or
        // a page of frames out of how many.
        const crafts = [
            ['PREV_OUT naming its own step', 'UPDATE REPLAY_STEP SET STACKLEVEL = 2, PREV_OUT = 500 WHERE ID = 500',
                'its step 500 names step 500 as PREV_OUT, which is not an earlier step at a lower level.'],
            ['two steps naming each other', 'UPDATE REPLAY_STEP SET STACKLEVEL = 2, PREV_OUT = 501 WHERE ID = 500; '
                + 'UPDATE REPLAY_STEP SET STACKLEVEL = 2, PREV_OUT = 500 WHERE ID = 501',
                'its step 500 names step 501 as PREV_OUT, which is not an earlier step at a lower level.'],
            ['a million stack rows at the first step', 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 '
                + 'FROM n WHERE i < 1000000) INSERT INTO STACK_MOMENT SELECT 50000000 + i, 7, i, 500, 500 FROM n; '
                + 'UPDATE REPLAY_STEP SET STACKLEVEL = 1000000 WHERE ID = 500', 1000001],
        ];
        for (const [name, sql, stackAnswer] of crafts) {
            const dir = tempDir('replay-crafted-');
            const { work, archive, sources } = recordedRun(dir);
            const database = mappedDatabase(work);
            craft(database, sql);
            const before = fs.readFileSync(database);
            const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
            const { dc } = session;
            await initialize(dc);
            const [entry, launched] = await Promise.all([
                dc.waitForEvent('stopped'),
                dc.launchRequest({ ORXReplayFile: archive, workspaceFolders: [work] }),
                dc.configurationDoneRequest()]);
            assert.equal(launched.success, true, name);
            const threadId = await stoppedThread(dc, entry);
            const prog = { name: 'PROG.NXS', path: path.join(sources, 'PROG.NXS') };
            const requests = [
                ['stackTrace', { threadId }], ['stackTrace', { threadId, startFrame: 500000, levels: 20 }],
                ['scopes', { frameId: 0 }], ['scopes', { frameId: 1 }],
                ['evaluate', { expression: 'nTotal', frameId: 0, context: 'watch' }],
                ['gotoTargets', { source: prog, line: 13 }],
                ['next', { threadId }], ['stepIn', { threadId }], ['stepBack', { threadId }],
                ['stepOut', { threadId }], ['continue', { threadId }], ['reverseContinue', { threadId }],
            ];
            const answers = [];
            for (const [command, args] of requests) {
                const started = Date.now();
                const response = await dc.send(command, args).catch((e) => ({ success: false, message: e.message }));
                const ms = Date.now() - started;
                assert.ok(ms < 1000, `${name}: ${command} answered in ${ms} ms`);
                // A failure for the database says which one (evaluate's ordinary answers aside).
                if (!response.success && response.message.startsWith('The replay database')) {
                    assert.ok(response.message.includes(database), `${name}: ${response.message}`);
                }
                answers.push(response);
            }
            if (typeof stackAnswer === 'string') {
                assert.equal(answers[0].success, false);
                assert.equal(answers[0].message,
                    `The replay database ${database} is not as an import wrote it: ${stackAnswer}`);
            } else {
                assert.equal(answers[0].body.totalFrames, stackAnswer);
                assert.equal(answers[0].body.stackFrames.length, 1000);
                assert.deepEqual(answers[1].body.stackFrames.map((f) => f.id), [...Array(20).keys()].map((k) => 500000 - k));
            }
            const [disconnected] = await Promise.all([
                dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
            assert.equal(disconnected.success, true);
            await finish(session, dir, 'replay-crafted');
            assert.ok(fs.readFileSync(database).equals(before), `${name}: the database is left as it was`);
        }
    });

// A database an earlier version imported (its rows, without the steps a replay reads and the
// stamp) lies in the folder the import made for it: the first replay derives it there once,
// showing its progress to a client that shows progress; the next reads it as it is.
test('an earlier import is derived once, in its own folder, with its progress shown', async () => {
    const dir = tempDir('replay-earlier-');
    const { work, archive } = recordedRun(dir);
    const database = mappedDatabase(work);
    craft(database, 'DROP TABLE REPLAY_STEP; DROP INDEX STACK_MOMENT_STEP; DROP INDEX VME_CONTEXT_MEMBER; '
        + 'DROP INDEX VARIABLE_NAME_NOCASE; DROP INDEX CONTEXT_NAME; '
        + 'PRAGMA application_id = 0; PRAGMA user_version = 0');
    let derived;
    for (const round of [1, 2]) {
        const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
        const { dc } = session;
        await Promise.all([dc.initializeRequest({ adapterID: 'nexal', supportsProgressReporting: true }),
            dc.waitForEvent('initialized')]);
        const before = fs.readFileSync(database);
        const [entry, launched] = await Promise.all([
            dc.waitForEvent('stopped'),
            dc.launchRequest({ ORXReplayFile: archive, workspaceFolders: [work] }),
            dc.configurationDoneRequest()]);
        assert.equal(launched.success, true);
        assert.equal(entry.body.reason, 'entry');
        const threadId = await stoppedThread(dc, entry);
        const stack = await dc.stackTraceRequest({ threadId });
        assert.deepEqual(stack.body.stackFrames.map((f) => `${f.name} ${f.source.name}:${f.line}`),
            ['U_MAIN PROG.NXS:11']);
        const progress = dc.events.filter((e) => e.event.startsWith('progress'));
        if (round === 1) {
            assert.deepEqual([progress[0].event, progress.at(-1).event], ['progressStart', 'progressEnd']);
            assert.equal(progress[0].body.title, 'Preparing the replay database');
            assert.ok(progress.every((e) => e.body.progressId === progress[0].body.progressId));
            assert.equal(progress.at(-2).body.percentage, 100);
            derived = fs.readFileSync(database);
            assert.ok(!derived.equals(before), 'the database is derived');
        } else {
            assert.deepEqual(progress, []);
            assert.ok(fs.readFileSync(database).equals(derived), 'a second replay writes nothing');
        }
        const [disconnected] = await Promise.all([
            dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
        assert.equal(disconnected.success, true);
        await finish(session, dir, `replay-earlier-${round}`);
    }
});

// What "Nexal: Import Recorded Run…" does with the adapter: an import that asks for the password,
// the password handed over in a file, the progress as the editor reads it, and the replay of the
// imported run, started from the folder the import ran in.
test('the editor\'s import: the password asked for, the progress read, the replay started', async () => {
    const dir = tempDir('replay-editor-');
    const work = path.join(dir, 'work');
    fs.mkdirSync(work);
    const archive = path.join(work, 'run.orxreplay');
    const made = spawnSync(process.env.MAKE_REPLAY_ARCHIVE, [archive, RUN_PASSWORD_BASE], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stdout + made.stderr);
    const temp = path.join(dir, 'tmp');
    fs.mkdirSync(temp);
    const env = { ...process.env, TMPDIR: temp, TZ: 'UTC' };
    delete env.NEXAL_REPLAY_DEFAULT_PASSWORD;
    const steps = [];
    const options = { cwd: work, env, onProgress: (p) => steps.push(p) };

    const locked = await recorded.runImport(adapter, recorded.importArguments(archive), options);
    assert.equal(locked.outcome, 'password', JSON.stringify(locked));
    assert.match(locked.detail, /Não foi possível abrir o arquivo do ORX Replay, favor informar a senha/);
    assert.deepEqual(steps, [{ step: 'extract' }]);
    assert.deepEqual(fs.readdirSync(temp), [], 'a database was made without the password');

    steps.length = 0;
    const file = recorded.writePasswordFile(RUN_PASSWORD_BASE, dir);
    let imported;
    try {
        imported = await recorded.runImport(adapter, recorded.importArguments(archive, file.file), options);
    } finally {
        file.dispose();
    }
    assert.equal(imported.outcome, 'imported', JSON.stringify(imported));
    const [database] = fs.readdirSync(temp);
    assert.match(imported.summary, new RegExp(`^(\\d+) log lines of ${archive} imported in \\d+\\.\\d s ` +
        `into ${path.join(temp, database, 'tmp.rpl')}$`));
    const lines = Number(imported.summary.split(' ')[0]);
    assert.deepEqual(steps.map((p) => p.step), ['extract', 'count', 'read', 'read', 'index']);
    assert.deepEqual(steps.filter((p) => p.step === 'read'),
        [{ step: 'read', done: 0, total: lines }, { step: 'read', done: lines, total: lines }]);

    const session = await startAdapter(dir, tempDir('home-'), {}, { cwd: work });
    const { dc } = session;
    await initialize(dc);
    const launch = recorded.replayConfiguration(archive, work);
    const [stopped] = await Promise.all([
        dc.waitForEvent('stopped'), dc.launchRequest({ ORXReplayFile: launch.ORXReplayFile,
            workspaceFolders: launch.workspaceFolders }), dc.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'entry');
    await Promise.all([dc.disconnectRequest({ terminateDebuggee: true }), dc.waitForEvent('terminated')]);
    await finish(session, dir, 'replay-editor');
});
