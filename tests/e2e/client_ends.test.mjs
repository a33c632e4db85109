// However the adapter ends at a stop, the client program and its own child end within 2 s, and
// nothing of the adapter's executable stays behind. The adapter is started as the leader of its
// own process group, as Vim starts a job, so that a signal to its group reaches everything in it
// (Vim's job_stop). Each ending is tried as it comes and after a disconnect without
// terminateDebuggee (Vimspector's Stop: the disconnect answered, then SIGKILL to the group).
// Then the guard and the adapter killed in every order, also while the main thread waits for the
// server, a client that moves into the guard's group, and one that ignores SIGTERM.
// children.test.mjs ends sessions and adapters that have not stopped.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { familyClient, killMarked, leftovers, MARK, newMark } from './family.mjs';
import {
    answered, checkEnvironment, getAction, gone, initialize, killAll, mint, sleep, startAdapter,
    startServer, startWithBreakpoints, tempDir, validate, waitFor, within,
} from './harness.mjs';

// Once all have run: the cases below run side by side, and each ends what it marked itself.
after(() => killAll());

test('environment', () => checkEnvironment());

// The guard of the client program (the adapter's executable in its helper mode) of this run.
function guardOf(mark) {
    const guards = leftovers(mark).filter((line) => line.includes(' --client-guard '));
    assert.equal(guards.length, 1, `one guard runs:\n${leftovers(mark).join('\n')}`);
    return Number(guards[0].split(' ')[0]);
}

// The adapter stopped at a breakpoint, started as Vim starts a job, its client program (of the
// given mode, see familyClient) running. With holding, the server then holds a stackTrace
// request of the editor's and never answers it: the adapter's main thread waits on the server.
async function stopped(dir, mark, { mode = 'wait', holding = false } = {}) {
    const home = tempDir('home-');
    const after = holding ? 'expect DBGSTACK ch 3\nmark held\nsleep 20000\n' : 'closed\n';
    const server = await startServer(dir,
        `${startWithBreakpoints('MAIN.NXS', [5])}${getAction('MAIN.NXS', 5)}\n${after}`);
    const s = await startAdapter(dir, home, { [MARK]: mark }, { detached: true });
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

// Each case has an adapter, a server and a client of its own: four run side by side, which the
// suite's ctest entry reserves processors for.
describe('whatever is killed and whenever, nothing of the session runs on', { concurrency: 4 }, () => {
    // Nothing of the guard runs after a SIGKILL, and the adapter's main thread is waiting on the
    // server: the adapter ends the client's group all the same, before Vim kills its own group.
    test('the guard killed while the server holds a request: the client and its child are '
        + 'reaped within 2 s, and a later SIGKILL to the adapter\'s group leaves nothing', () =>
        atStop('client-ends-held-', { holding: true }, async (s, mark) => {
            process.kill(guardOf(mark), 'SIGKILL');
            assert.ok(await reaped(s.pids.client), 'the client program has been reaped');
            assert.ok(await reaped(s.pids.child), 'the client\'s child has been reaped');
            process.kill(-s.child.pid, 'SIGKILL');
            await s.exited;
            await nothingLeft(mark);
        }));

    for (const gap of [20, 50]) {
        test(`the guard, then ${gap} ms later the adapter's group, killed while the server holds `
            + 'a request: nothing is left', () =>
            atStop('client-ends-gap-', { holding: true }, async (s, mark) => {
                process.kill(guardOf(mark), 'SIGKILL');
                await sleep(gap);
                process.kill(-s.child.pid, 'SIGKILL');
                await s.exited;
                await nothingLeft(mark);
            }));
    }

    // As `pkill -9 nexal-dap` does: the guard is the same executable. The client's own child is
    // then out of reach (docs/client-program.md), and is killed here.
    test('the adapter and the guard killed together: the client ends within 2 s', () =>
        atStop('client-ends-both-', {}, async (s, mark) => {
            const guard = guardOf(mark);
            process.kill(s.child.pid, 'SIGKILL');
            process.kill(guard, 'SIGKILL');
            assert.ok(await gone(s.pids.client, 2000), 'the client program has ended');
            await s.exited;
        }));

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

// The client's grace after SIGTERM is kept when the editor ends the adapter right after the answer
// to the disconnect, as VS Code (SIGTERM to the adapter) and nvim-dap (the adapter's input closed)
// do: the adapter does not wait for it, and the client finishes tidying up before the rest is
// ended. One at a time, after the cases that run side by side: what a test's own process does
// meanwhile must not hold up the answer it times.
for (const [how, end, status] of [
    ['its input closed', (s) => s.child.stdin.end(), 0],
    ['SIGTERM to its process', (s) => process.kill(s.child.pid, 'SIGTERM'), 'SIGTERM'],
]) {
    test('a client that takes 0.3 s to tidy up on SIGTERM finishes when the editor ends the '
        + `adapter right after the disconnect's answer: ${how}`, () =>
        atStop('client-ends-tidy-', { mode: 'tidy' }, async (s, mark, dir) => {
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
