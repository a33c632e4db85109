// The adapter killed while it launches, at any moment (before the client program starts, while
// it starts, right after), leaves nothing: no copy of itself, no guard, no client program, no
// child of the client program.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { familyClient, killMarked, leftovers, newMark, rawAdapter } from './family.mjs';
import {
    checkEnvironment, killAll, mint, sleep, startServer, tempDir, waitFor,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

test('the adapter killed at random moments of 200 launches leaves nothing behind', async (t) => {
    const ROUNDS = 200;
    // Few at a time: each round starts two sanitised programs, and the other suites run beside.
    const WORKERS = 4;
    const dir = tempDir('launch-kills-');
    const home = tempDir('home-');
    const mark = newMark();
    const connection = 'connection\nexpect DBGSTARTED\nsend DBGSETINFO ch 3 i:12\n' +
        'expect RETURN ch 3 b:1\nclosed\n';
    try {
        const server = await startServer(dir, connection.repeat(ROUNDS + WORKERS),
            { timeoutMs: 800000 });
        const client = familyClient(dir, 'wait');
        const args = {
            program: 'MAIN', ravlenBin: client.program, workspaceFolders: [dir],
            token: mint(home, { port: server.port }),
        };
        // How long a launch takes here, with as many adapters at work as there will be.
        const durations = await Promise.all(Array.from({ length: WORKERS }, async () => {
            const a = await rawAdapter(home, mark);
            const started = Date.now();
            assert.ok(await a.launch(args), 'launch answered');
            const took = Date.now() - started;
            a.child.kill('SIGKILL');
            await a.exited;
            return took;
        }));
        // The kills fall from half the launch's time to half as long again after it, where the
        // client program starts; the time follows the machine's load, so that about half of the
        // kills come before the answer and half after.
        let launchMs = durations.sort((x, y) => x - y)[WORKERS >> 1];
        let next = 0;
        const worker = async () => {
            while (next < ROUNDS) {
                const signal = next++ % 2 === 0 ? 'SIGKILL' : 'SIGTERM';
                const a = await rawAdapter(home, mark);
                a.launch(args);
                await sleep(launchMs * (0.5 + Math.random()));
                a.child.kill(signal);
                launchMs *= a.launched() ? 0.97 : 1.03;
                assert.equal(await a.exited, signal);
            }
        };
        await Promise.all(Array.from({ length: WORKERS }, worker));
        // The kills met the client program's start, not only the moments before it.
        const starts = client.starts() - WORKERS;
        t.diagnostic(`the client program started in ${starts} of ${ROUNDS} rounds`);
        assert.ok(starts >= ROUNDS / 5, `the client program started in ${starts} rounds`);
        assert.ok(await waitFor(() => leftovers(mark).length === 0, 10000),
            `left behind:\n${leftovers(mark).join('\n')}`);
    } finally {
        killMarked(mark);
    }
});
