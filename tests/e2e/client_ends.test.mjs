// However the adapter ends at a stop, the client program and its own child end within 2 s, and
// nothing of the adapter's executable stays behind. The adapter is started as the leader of its
// own process group, as Vim starts a job, so that a signal to its group reaches everything in it
// (Vim's job_stop). Each ending is tried as it comes and after a disconnect without
// terminateDebuggee (Vimspector's Stop: the disconnect answered, then SIGKILL to the group).
// children.test.mjs ends sessions and adapters that have not stopped.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { familyClient, killMarked, leftovers, MARK, newMark } from './family.mjs';
import {
    checkEnvironment, getAction, gone, initialize, killAll, mint, startAdapter, startServer,
    startWithBreakpoints, tempDir, validate, waitFor,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

// The guard of the client program (the adapter's executable in its helper mode) of this run.
function guardOf(mark) {
    const guards = leftovers(mark).filter((line) => line.includes(' --client-guard '));
    assert.equal(guards.length, 1, `one guard runs:\n${leftovers(mark).join('\n')}`);
    return Number(guards[0].split(' ')[0]);
}

// The adapter stopped at a breakpoint, started as Vim starts a job, its client program running.
async function stopped(dir, mark) {
    const home = tempDir('home-');
    const server = await startServer(dir,
        `${startWithBreakpoints('MAIN.NXS', [5])}${getAction('MAIN.NXS', 5)}\nclosed\n`);
    const s = await startAdapter(dir, home, { [MARK]: mark }, { detached: true });
    await initialize(s.dc);
    const source = path.join(dir, 'Main.nxs');
    fs.writeFileSync(source, '');
    await s.dc.setBreakpointsRequest({
        source: { name: 'Main.nxs', path: source }, breakpoints: [{ line: 5 }],
    });
    const client = familyClient(dir, 'wait');
    const launched = await s.dc.launchRequest({
        program: 'MAIN', ravlenBin: client.program, workspaceFolders: [dir],
        token: mint(home, { port: server.port }),
    });
    assert.equal(launched.success, true, launched.message);
    await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
    return { ...s, pids: await client.pids() };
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
