// The client program and everything it starts end with the session, and with the adapter however
// the adapter ends; a client program that cannot start, or that ends before the first stop,
// says why. (launch_kills.test.mjs kills the adapter while it starts the program.)
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { familyClient, killMarked, leftovers, MARK, newMark } from './family.mjs';
import {
    checkEnvironment, finish, getAction, gone, initialize, killAll, mint, START, startAdapter,
    startServer, startWithBreakpoints, tempDir, validate, waitFor,
} from './harness.mjs';

// Any response, a failed one too (the client rejects those).
function answered(promise) {
    return promise.then((r) => r, (e) => ({ success: false, message: e.message }));
}

// The adapter with the mark, initialised, a server that plays the script (by default: starts a
// session, then waits for the adapter to close) for timeoutMs at most, and a token for it.
async function open(dir, mark, script = `${START}closed\n`, { timeoutMs, env = {} } = {}) {
    const home = tempDir('home-');
    const server = await startServer(dir, script, { timeoutMs });
    const s = await startAdapter(dir, home, { [MARK]: mark, ...env });
    await initialize(s.dc);
    const launch = (program, extra = {}) => answered(s.dc.launchRequest({
        program: 'MAIN', ravlenBin: program, workspaceFolders: [dir],
        token: mint(home, { port: server.port }), ...extra,
    }));
    return { ...s, server, launch, home };
}

// The output events written, as "category text".
function outputs(dc) {
    return dc.events.filter((e) => e.event === 'output')
        .map((e) => `${e.body.category} ${e.body.output}`);
}

afterEach(() => killAll());

test('environment', () => checkEnvironment());

// Every way a session or the adapter ends. `session` endings leave the adapter running; the rest
// end it.
const endings = [
    ['disconnect', 'session', async (s) => {
        assert.equal((await s.dc.disconnectRequest({ terminateDebuggee: true })).success, true);
    }],
    ['terminate', 'session', async (s) => {
        assert.equal((await s.dc.terminateRequest({})).success, true);
    }],
    ['the client program\'s own end', 'session', async () => {}],
    ['standard input closed', 'adapter', async (s) => s.child.stdin.end()],
    ...['SIGTERM', 'SIGHUP', 'SIGINT', 'SIGKILL'].map((signal) =>
        [signal, 'adapter', async (s) => s.child.kill(signal)]),
];

for (const [name, scope, end] of endings) {
    test(`the client program's own child ends with the session: ${name}`, async () => {
        const dir = tempDir('children-end-');
        const mark = newMark();
        try {
            const s = await open(dir, mark);
            const client = familyClient(dir, name.includes('own end') ? 'exit 0' : 'wait');
            const launched = await s.launch(client.program);
            assert.equal(launched.success, true, launched.message);
            const { client: pid, child } = await client.pids();
            await s.dc.configurationDoneRequest();
            await end(s);
            assert.ok(await gone(child, 5000), 'the client\'s child has ended');
            assert.ok(await gone(pid, 5000), 'the client program has ended');
            if (scope === 'session') {
                await waitFor(() => s.dc.events.some((e) => e.event === 'terminated'));
                await finish(s, dir, `children-${name.replace(/[^a-z]+/gi, '-')}`);
            } else {
                await s.exited;
                validate(path.join(dir, 'children.out'), Buffer.concat(s.dc.recorded));
            }
            assert.ok(await waitFor(() => leftovers(mark).length === 0),
                `left behind:\n${leftovers(mark).join('\n')}`);
        } finally {
            killMarked(mark);
        }
    });
}

// The start's failure names the system's reason after the launch's own text; a program that is
// not there at all is named by the launch's check before any start.
function cannotStart(words) {
    return (message, program) => {
        assert.ok(message.startsWith(`Error(-1): Falha ao iniciar o Ravlen. Command: ${program} `),
            message);
        assert.ok(message.includes(`${program}: ${words}`), message);
    };
}

for (const [name, make, check] of [
    ['not executable', (dir) => {
        const file = path.join(dir, 'ravlen.sh');
        fs.writeFileSync(file, '#!/bin/sh\n');
        fs.chmodSync(file, 0o644);
        return file;
    }, cannotStart('permission denied: the file is not executable (Permission denied)')],
    ['a folder', (dir) => {
        const folder = path.join(dir, 'ravlen');
        fs.mkdirSync(folder);
        return folder;
    }, cannotStart('it is a folder, not a program (Permission denied)')],
    ['not a program', (dir) => {
        const file = path.join(dir, 'ravlen.txt');
        fs.writeFileSync(file, 'just words\n');
        fs.chmodSync(file, 0o755);
        return file;
    }, cannotStart('not an executable')],
    ['not there', (dir) => path.join(dir, 'no such ravlen'),
        (message, program) => assert.equal(message, `Ravlen bin not found. File: ${program}`)],
]) {
    test(`a client program that cannot start says why: ${name}`, async () => {
        const dir = tempDir('children-start-');
        const mark = newMark();
        try {
            const s = await open(dir, mark);
            const program = make(dir);
            const launched = await s.launch(program);
            assert.equal(launched.success, false);
            check(launched.message, program);
            assert.equal((await s.dc.disconnectRequest({})).success, true);
            await finish(s, dir, `children-start-${name.replace(/ /g, '-')}`);
        } finally {
            killMarked(mark);
        }
    });
}

// Its own words reach the Debug Console, with its exit status, and the session ends saying so.
// Run without debugging no stop ever comes: a clean end there is the program's normal end.
for (const [name, mode, extra, status] of [
    ['debugging', 'exit 3', {}, 'exit status 3'],
    ['without debugging, failed', 'exit 3', { noDebug: true }, 'exit status 3'],
    ['without debugging, a clean end', 'exit 0', { noDebug: true }, null],
]) {
    test(`a client program that ends before the first stop shows why: ${name}`, async () => {
        const dir = tempDir('children-early-');
        const mark = newMark();
        try {
            const s = await open(dir, mark);
            const client = familyClient(dir, mode);
            const launched = await s.launch(client.program, extra);
            assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated')),
                'the session ends');
            const shown = outputs(s.dc);
            const said = [launched.message ?? '', ...shown].join('\n');
            if (status === null) {
                assert.ok(!said.includes('before the first stop'), said);
            } else {
                for (const line of ['ravlen: cannot open display :0', 'ravlen: giving up']) {
                    assert.ok(shown.some((o) => o.startsWith('stderr ') && o.includes(line)),
                        `"${line}" shown:\n${shown.join('\n')}`);
                }
                assert.ok(new RegExp(`ended[^\n]*${status}`).test(said), said);
            }
            await finish(s, dir, `children-early-${name.replace(/[^a-z]+/gi, '-')}`);
        } finally {
            killMarked(mark);
        }
    });
}

// After a stop, the client program's end is the user's doing (the program was closed): the session
// ends as it always has, without the report of a client that never got there.
test('a client program that ends after a stop ends the session without that report', async () => {
    const dir = tempDir('children-late-');
    const mark = newMark();
    try {
        const s = await open(dir, mark,
            `${startWithBreakpoints('MAIN.NXS', [5])}${getAction('MAIN.NXS', 5)}\nclosed\n`);
        const source = path.join(dir, 'Main.nxs');
        fs.writeFileSync(source, '');
        await s.dc.setBreakpointsRequest({
            source: { name: 'Main.nxs', path: source }, breakpoints: [{ line: 5 }],
        });
        const client = familyClient(dir, 'wait');
        const launched = await s.launch(client.program);
        assert.equal(launched.success, true, launched.message);
        const { client: pid } = await client.pids();
        await Promise.all([s.dc.waitForEvent('stopped'), s.dc.configurationDoneRequest()]);
        process.kill(pid, 'SIGTERM');
        assert.ok(await waitFor(() => s.dc.events.some((e) => e.event === 'terminated')),
            'the session ends');
        const shown = outputs(s.dc);
        assert.ok(shown.some((o) => o.includes('ExitCode=15 ExistStatus=CancelExit')),
            shown.join('\n'));
        assert.ok(!shown.some((o) => o.includes('before the first stop')), shown.join('\n'));
        await finish(s, dir, 'children-late');
    } finally {
        killMarked(mark);
    }
});

// The adapter's children that have ended and wait to be reaped.
function zombiesOf(parent) {
    return fs.readdirSync('/proc').filter((entry) => {
        if (!/^\d+$/.test(entry)) return false;
        try {
            const [state, ppid] = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
                .replace(/^.*\) /s, '').split(' ');
            return state === 'Z' && Number(ppid) === parent;
        } catch {
            return false;
        }
    });
}

// The adapter's open descriptors and threads.
function held(pid) {
    return {
        descriptors: fs.readdirSync(`/proc/${pid}/fd`).length,
        threads: fs.readdirSync(`/proc/${pid}/task`).length,
    };
}

// Many sessions in one adapter, each client leaving behind a process that left its group
// (setsid) and ends half a second after the client's guard. Without a namespace each such process
// is handed to the adapter when its parents end, and the adapter reaps it when it ends, whenever
// that is; in one it ends with the guard. Either way no zombie is left, and the adapter holds no
// more descriptors and threads after the last session than after the first. The log says once
// that the clients start without a namespace, and never that they do where they have one.
for (const [way, env, said] of [['in a namespace', {}, 0],
    ['without a namespace', { NEXAL_CLIENT_NAMESPACE: 'off' }, 1]]) {
    test(`a hundred launches in one adapter, each client leaving a process outside its group, `
        + `leave no zombie and hold nothing more: ${way}`, async () => {
        const dir = tempDir('children-reaped-');
        const mark = newMark();
        const launches = 100;
        try {
            const s = await open(dir, mark, `connection\n${START}closed\n`.repeat(launches),
                { timeoutMs: 600000, env });
            const client = familyClient(dir, 'leaves');
            const token = mint(s.home, { port: s.server.port });
            let first = null;
            for (let i = 1; i <= launches; i++) {
                fs.rmSync(path.join(dir, 'client', 'pid.txt'), { force: true });
                const launched = await s.launch(client.program, { token });
                assert.equal(launched.success, true, `launch ${i}: ${launched.message}`);
                // Its process outside the group has started.
                await client.pids();
                await s.dc.configurationDoneRequest();
                const ended = await answered(s.dc.disconnectRequest({ terminateDebuggee: true }));
                assert.equal(ended.success, true, `disconnect ${i}: ${ended.message}`);
                assert.ok(await waitFor(() => s.dc.events.filter((e) => e.event === 'terminated')
                    .length === i), `session ${i} ends`);
                if (i === 1) first = held(s.child.pid);
            }
            assert.equal(client.starts(), launches);
            // The last of them end half a second after the last guard.
            assert.ok(await waitFor(() => leftovers(mark).length === 1, 5000),
                `left behind:\n${leftovers(mark).join('\n')}`);
            assert.ok(await waitFor(() => zombiesOf(s.child.pid).length === 0, 2000),
                `zombies of the adapter: ${zombiesOf(s.child.pid).join(' ')}`);
            // The last session's watch may still be about (its descriptors, its thread).
            const last = held(s.child.pid);
            assert.ok(last.descriptors <= first.descriptors + 4,
                `descriptors after the first session ${first.descriptors}, after the last ${last.descriptors}`);
            assert.ok(last.threads <= first.threads + 1,
                `threads after the first session ${first.threads}, after the last ${last.threads}`);
            await finish(s, dir, 'children-reaped');
            const log = fs.readFileSync(s.log, 'utf8');
            assert.equal(log.split('without a PID namespace of their own').length - 1, said, log.slice(-2000));
        } finally {
            killMarked(mark);
        }
    });
}
