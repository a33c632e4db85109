// However the adapter ends at a stop, the client program and its own child end within 2 s, and
// nothing of the adapter's executable stays behind. The adapter is started as the leader of its
// own process group, as Vim starts a job, so that a signal to its group reaches everything in it
// (Vim's job_stop). Each ending is tried as it comes and after a disconnect without
// terminateDebuggee (Vimspector's Stop: the disconnect answered, then SIGKILL to the group).
// Then the guard and the adapter killed in every order, while the main thread waits for the
// server and during the client's grace, with the client in a PID namespace of its own (where the
// machine allows one) and without; a client that moves into the guard's group, one that ignores
// SIGTERM, a stopped guard, and clients that tidy up after the adapter's end.
// children.test.mjs ends sessions and adapters that have not stopped.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { familyClient, killMarked, leftovers, MARK, newMark } from './family.mjs';
import {
    answered, checkEnvironment, getAction, gone, hasEnded, initialize, killAll, mint, sleep,
    startAdapter, startServer, startWithBreakpoints, stateOf, tempDir, validate, waitFor, within,
} from './harness.mjs';

// Once all have run: the cases below run side by side, and each ends what it marked itself.
after(() => killAll());

test('environment', () => checkEnvironment());

// Whether this machine lets the tests' user make a PID namespace and set its next process id,
// asked of the system's own tool: the adapter then starts every client in one (unless
// NEXAL_CLIENT_NAMESPACE turns it off).
const NAMESPACE_ALLOWED = spawnSync('unshare', [process.getuid() === 0 ? '-pf' : '-Upfr',
    'sh', '-c', 'echo 1 > /proc/sys/kernel/ns_last_pid']).status === 0;
const WITHOUT_NAMESPACE = { NEXAL_CLIENT_NAMESPACE: 'off' };

// Whether the process runs in a PID namespace other than the tests'.
function ownNamespace(pid) {
    return fs.readlinkSync(`/proc/${pid}/ns/pid`) !== fs.readlinkSync('/proc/self/ns/pid');
}

// The guard of the client program (the adapter's executable in its helper mode) of this run.
function guardOf(mark) {
    const guards = leftovers(mark).filter((line) => line.includes(' --client-guard '));
    assert.equal(guards.length, 1, `one guard runs:\n${leftovers(mark).join('\n')}`);
    return Number(guards[0].split(' ')[0]);
}

// The adapter stopped at a breakpoint, started as Vim starts a job (with env beside its own), its
// client program (of the given mode, see familyClient) running. With holding, the server then
// holds a stackTrace request of the editor's and never answers it: the adapter's main thread
// waits on the server.
async function stopped(dir, mark, { mode = 'wait', holding = false, env = {} } = {}) {
    const home = tempDir('home-');
    const after = holding ? 'expect DBGSTACK ch 3\nmark held\nsleep 20000\n' : 'closed\n';
    const server = await startServer(dir,
        `${startWithBreakpoints('MAIN.NXS', [5])}${getAction('MAIN.NXS', 5)}\n${after}`);
    const s = await startAdapter(dir, home, { [MARK]: mark, ...env }, { detached: true });
    await initialize(s.dc);
    const source = path.join(dir, 'Main.nxs');
    fs.writeFileSync(source, '');
    await s.dc.setBreakpointsRequest({
        source: { name: 'Main.nxs', path: source }, breakpoints: [{ line: 5 }],
    });
    const client = familyClient(dir, mode);
    const launched = await s.dc.launchRequest({
        program: 'MAIN', ravlenBin: client.program, workspaceFolders: [dir],
        token: mint(home, { port: server.port }),
    });
    assert.equal(launched.success, true, launched.message);
    const [event] = await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
    const pids = await client.pids();
    let held = null;
    if (holding) {
        held = answered(s.dc.stackTraceRequest({ threadId: event.body.threadId }));
        assert.ok(await waitFor(() => server.marked('held')), 'the server holds the request');
    }
    return { ...s, pids, held, client };
}

// Each ending, and whether the adapter ends with it (the guard's end leaves the adapter running:
// it reports the client's end, and is ended afterwards by the end of its input).
const group = (s) => -s.child.pid;
const endings = [
    ['its input ends', true, (s) => s.child.stdin.end()],
    ...['SIGTERM', 'SIGKILL'].map((signal) =>
        [`${signal} to its process`, true, (s) => process.kill(s.child.pid, signal)]),
    // SIGKILL to the group is Vim's job_stop(job, 'kill'); SIGINT a terminal's Ctrl-C, SIGHUP
    // its close, both sent to the foreground group.
    ...['SIGTERM', 'SIGKILL', 'SIGINT', 'SIGHUP'].map((signal) =>
        [`${signal} to its process group`, true, (s) => process.kill(group(s), signal)]),
    ...['SIGTERM', 'SIGKILL'].map((signal) =>
        [`${signal} to the client's guard alone`, false, (s, mark) =>
            process.kill(guardOf(mark), signal)]),
];

for (const disconnected of [false, true]) {
    for (const [name, adapterEnds, end] of endings) {
        const title = `${disconnected ? 'after a disconnect without terminateDebuggee, ' : ''}` +
            `${name}: the client program and its child end within 2 s, nothing is left`;
        test(title, async () => {
            const dir = tempDir('client-ends-');
            const mark = newMark();
            try {
                const s = await stopped(dir, mark);
                if (disconnected) {
                    assert.equal((await s.dc.disconnectRequest({})).success, true);
                    assert.ok(!await gone(s.pids.client, 200), 'the disconnect leaves the client running');
                }
                end(s, mark);
                assert.ok(await gone(s.pids.client, 2000), 'the client program has ended');
                assert.ok(await gone(s.pids.child, 2000), 'the client\'s child has ended');
                if (!adapterEnds) {
                    assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated')),
                        'the session ends with the client');
                    s.child.stdin.end();
                }
                await s.exited;
                assert.ok(await waitFor(() => leftovers(mark).length === 0, 2000),
                    `left behind:\n${leftovers(mark).join('\n')}`);
                validate(path.join(dir, 'client-ends.out'), Buffer.concat(s.dc.recorded));
            } finally {
                killMarked(mark);
            }
        });
    }
}

// Reaped, not only ended: no zombie of it waits for the adapter.
function reaped(pid, ms = 2000) {
    return waitFor(() => !fs.existsSync(`/proc/${pid}`), ms);
}

async function nothingLeft(mark, ms = 2000) {
    assert.ok(await waitFor(() => leftovers(mark).length === 0, ms),
        `left behind:\n${leftovers(mark).join('\n')}`);
}

// One case at a stop (see stopped), whatever it leaves killed however it ends.
async function atStop(prefix, options, body) {
    const dir = tempDir(prefix);
    const mark = newMark();
    try {
        await body(await stopped(dir, mark, options), mark, dir);
    } finally {
        killMarked(mark);
    }
}

// Every way of killing the guard and the adapter, alone and close together, at a moment (while
// the adapter's main thread waits on the server, or during the client's grace: a client deaf to
// SIGTERM, a disconnect with terminateDebuggee answered): nothing of the session is left 1.5 s
// after the last kill. In a namespace the client also starts a daemon; without one nothing ends a
// daemon, nor what is left when the guard and the adapter both go before the adapter has acted
// on the guard's end, and those cases are the namespace's alone.
const kills = [
    ['the guard', false, (s, guard) => process.kill(guard, 'SIGKILL')],
    ['the adapter', true, (s) => process.kill(s.child.pid, 'SIGKILL')],
    ['the adapter\'s group', true, (s) => process.kill(-s.child.pid, 'SIGKILL')],
    ...[0, 20, 50].map((gap) => [`the guard, then ${gap} ms later the adapter's group`, true,
        async (s, guard) => {
            process.kill(guard, 'SIGKILL');
            if (gap > 0) await sleep(gap);
            process.kill(-s.child.pid, 'SIGKILL');
        }]),
];
const ways = [
    { name: 'in a namespace', contained: true, env: {}, mode: 'stubborn' },
    { name: 'without a namespace', contained: false, env: WITHOUT_NAMESPACE, mode: 'deaf' },
];
const NO_NAMESPACE = 'this machine gives the tests\' user no PID namespace';

function killedCases(during) {
    const grace = during.includes('grace');
    for (const way of ways) {
        for (const [name, adapterGoes, kill] of kills) {
            const title = `${way.name}, ${name} killed ${during}: nothing of the session is left `
                + '1.5 s after the last kill';
            let skip = false;
            if (way.contained && !NAMESPACE_ALLOWED) {
                skip = NO_NAMESPACE;
            } else if (!way.contained && name.includes(' ms later')) {
                skip = 'only a PID namespace of the client\'s covers it';
            }
            test(title, { skip }, () => atStop('client-ends-kills-',
                { holding: !grace, mode: way.mode, env: way.env }, async (s, mark) => {
                    const guard = guardOf(mark);
                    assert.equal(ownNamespace(guard), way.contained,
                        'the guard runs in a PID namespace of its own where it may');
                    if (grace) {
                        const response = await within(answered(
                            s.dc.disconnectRequest({ terminateDebuggee: true })), 'disconnect');
                        assert.equal(response.success, true, response.message);
                        assert.ok(!hasEnded(s.pids.client), 'the kill comes within the grace');
                    }
                    await kill(s, guard);
                    const lastKill = Date.now();
                    const left = () => leftovers(mark)
                        .filter((l) => adapterGoes || !l.startsWith(`${s.child.pid} `));
                    assert.ok(await waitFor(() => left().length === 0,
                        Math.max(0, 1500 - (Date.now() - lastKill))),
                    `left behind:\n${left().join('\n')}`);
                    if (!adapterGoes) {
                        // Reaped too, not left as zombies of the adapter.
                        assert.ok(await reaped(s.pids.client), 'the client has been reaped');
                        assert.ok(await reaped(s.pids.child), 'the client\'s child has been reaped');
                        s.child.stdin.end();
                    }
                    await s.exited;
                    await nothingLeft(mark);
                }));
        }
    }
}

// Each case has an adapter, a server and a client of its own: four run side by side, which the
// suite's ctest entry reserves processors for.
describe('whatever is killed and whenever, nothing of the session runs on', { concurrency: 4 }, () => {
    // Every way of killing the guard and the adapter (see killedCases), while the adapter's main
    // thread waits on the server.
    killedCases('while the server holds a request');

    // A guard that runs no more (stopped) when the disconnect comes cannot end the client: the
    // adapter, which runs on, kills it once the grace and a margin are over, and with it the
    // client. SIGTSTP stops it only without a namespace: as the first process of one it takes no
    // signal it has not asked for.
    for (const way of ways) {
        for (const signal of ['SIGSTOP', 'SIGTSTP']) {
            const skip = way.contained && !NAMESPACE_ALLOWED && NO_NAMESPACE;
            test(`${way.name}, a guard given ${signal} before a disconnect with terminateDebuggee: `
                + 'the client is gone within the grace and a margin', { skip }, () =>
                atStop('client-ends-stopped-', { env: way.env }, async (s, mark) => {
                    const guard = guardOf(mark);
                    process.kill(guard, signal);
                    const stops = signal === 'SIGSTOP' || !way.contained;
                    assert.equal(await waitFor(() => stateOf(guard) === 'T', stops ? 2000 : 200),
                        stops, `the guard is ${stops ? '' : 'not '}stopped`);
                    const response = await within(
                        answered(s.dc.disconnectRequest({ terminateDebuggee: true })), 'disconnect');
                    assert.equal(response.success, true, response.message);
                    // The grace (1 s) and the margin (1 s), with room for a loaded machine.
                    assert.ok(await gone(s.pids.client, 4000), 'the client program has ended');
                    assert.ok(await gone(s.pids.child, 2000), 'the client\'s child has ended');
                    assert.equal(s.child.exitCode, null, 'the adapter runs on');
                    s.child.stdin.end();
                    assert.equal(await s.exited, 0);
                    await nothingLeft(mark);
                }));
        }
    }

    test('a client that moves into the guard\'s group leaves nothing after a disconnect with '
        + 'terminateDebuggee and the adapter\'s end', () =>
        atStop('client-ends-joins-', { mode: 'joins' }, async (s, mark, dir) => {
            const group = fs.readFileSync(`/proc/${s.pids.child}/stat`, 'utf8')
                .replace(/^.*\) /s, '').split(' ')[2];
            assert.equal(group, String(guardOf(mark)), 'the child is in the guard\'s group');
            const response = await within(
                answered(s.dc.disconnectRequest({ terminateDebuggee: true })), 'disconnect');
            assert.equal(response.success, true, response.message);
            s.child.stdin.end();
            assert.equal(await s.exited, 0);
            await nothingLeft(mark);
            validate(path.join(dir, 'client-ends.out'), Buffer.concat(s.dc.recorded));
        }));

    // The client's grace after SIGTERM is its own: the answer does not wait for it to run out,
    // and the client still ends when it has, while the adapter runs on.
    const endings = [
        ['disconnect with terminateDebuggee', (dc) => dc.disconnectRequest({ terminateDebuggee: true })],
        ['terminate', (dc) => dc.terminateRequest({})],
    ];
    for (const holding of [false, true]) {
        for (const [name, end] of endings) {
            const when = holding ? 'while the server holds a request' : 'at a stop';
            test(`a client that ignores SIGTERM: ${name} ${when} is answered within 2 s, and the `
                + 'client ends', () =>
                atStop('client-ends-deaf-', { mode: 'deaf', holding }, async (s, mark, dir) => {
                    const response = await within(answered(end(s.dc)), name);
                    assert.equal(response.success, true, response.message);
                    if (holding) {
                        assert.equal((await within(s.held, 'the held request')).success, false);
                    }
                    assert.ok(await gone(s.pids.client, 3000), 'the client program has ended');
                    assert.ok(await gone(s.pids.child, 3000), 'the client\'s child has ended');
                    assert.equal(s.child.exitCode, null, 'the adapter runs on');
                    s.child.stdin.end();
                    assert.equal(await s.exited, 0);
                    await nothingLeft(mark);
                    validate(path.join(dir, 'client-ends.out'), Buffer.concat(s.dc.recorded));
                }));
        }
    }
});

// The same kills during the client's grace, one at a time: the kill must come within that second,
// and the test's own process, busy with the cases that run side by side, might be late.
killedCases('during the client\'s grace');

// The client's grace after SIGTERM is kept when the editor ends the adapter right after the answer
// to the disconnect, as VS Code (SIGTERM to the adapter), nvim-dap (the adapter's input closed)
// and Vim (SIGKILL to its group) do: the adapter does not wait for it, and the client finishes
// tidying up before the rest is ended, whatever it writes meanwhile (a shell's trap, whose shell
// may write a line of its own, and a program that writes more than a pipe holds), though no one
// reads it any more. One at a time, after the cases that run side by side: what a test's own
// process does meanwhile must not hold up the answer it times.
for (const [client, mode] of [['a shell that takes 0.3 s to tidy up in a trap', 'tidy'],
    ['a program that writes every 10 ms while it tidies up for 0.3 s', 'chatty']]) {
    for (const [how, end, status] of [
        ['its input closed', (s) => s.child.stdin.end(), 0],
        ['SIGTERM to its process', (s) => process.kill(s.child.pid, 'SIGTERM'), 'SIGTERM'],
        ['SIGKILL to its group', (s) => process.kill(-s.child.pid, 'SIGKILL'), 'SIGKILL'],
    ]) {
        test(`${client} finishes when the editor ends the adapter right after the disconnect's `
            + `answer: ${how}`, () =>
            atStop('client-ends-tidy-', { mode }, async (s, mark, dir) => {
                const response = await within(
                    answered(s.dc.disconnectRequest({ terminateDebuggee: true })), 'disconnect');
                end(s);
                assert.equal(response.success, true, response.message);
                assert.equal(await within(s.exited, 'the adapter\'s end'), status);
                assert.ok(await waitFor(() => s.client.tidied(), 2000), 'the client has tidied up');
                assert.ok(await gone(s.pids.client, 2000), 'the client program has ended');
                assert.ok(await gone(s.pids.child, 2000), 'the client\'s child has ended');
                await nothingLeft(mark);
                validate(path.join(dir, 'client-ends.out'), Buffer.concat(s.dc.recorded));
            }));
    }
}
