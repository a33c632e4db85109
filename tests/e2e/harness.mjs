// What the end-to-end tests of the real adapter share: the test server as a process, tokens
// minted for a temporary HOME, a recording program in place of the desktop client, a DAP client
// that keeps every byte the adapter wrote, and the schema check of those bytes.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import testsupport from '@vscode/debugadapter-testsupport';

const { DebugClient } = testsupport;

export const adapter = process.env.NEXAL_DAP;
export const testServer = process.env.NEXAL_TEST_SERVER;
export const mintToken = process.env.MINT_TOKEN;
const validator = process.env.DAP_VALIDATE;
// The Python that checks DAP traffic, and runs the tests' small helpers.
export const python = process.env.DAP_VALIDATE_PYTHON || '/usr/bin/python3';
const outRoot = process.env.NEXAL_E2E_OUT || os.tmpdir();

// Every process a test started: a test that fails half-way leaves none behind.
const started = new Set();
function track(child) {
    started.add(child);
    child.on('exit', () => started.delete(child));
    return child;
}
export function killAll() {
    for (const child of started) child.kill('SIGKILL');
    started.clear();
    for (const dir of socketDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}

// A folder for a socket file, made in /tmp (root's, sticky), whose way from / passes the
// adapter's check of every folder on a socket's path wherever the build folder is (a checkout of
// another user's, or one open to a group, would not). killAll removes it.
const socketDirs = [];
export function socketDir(prefix) {
    const dir = fs.mkdtempSync(`/tmp/nexal-dap-${prefix}`);
    socketDirs.push(dir);
    return dir;
}

export function checkEnvironment() {
    for (const [name, file] of [['NEXAL_DAP', adapter], ['NEXAL_TEST_SERVER', testServer],
        ['MINT_TOKEN', mintToken], ['DAP_VALIDATE', validator]]) {
        assert.ok(file && fs.existsSync(file), `${name} is not a file: ${file}`);
    }
}

// The session start that most server scripts begin with: the server gives channel 3 and handle
// 12, and sends its idle notice (answered once the IDE's configuration is done).
export const START = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
expect RETURN ch 3
`;

// The server's get-action for a line of a source (named as the server names it).
export function getAction(source, line) {
    return `send DBGGETACTION ch 3 s:"" s:"${source}" i:${line} s:""`;
}

// The session start with the IDE's breakpoints on the given lines of a source (its server key),
// sent to the server before the idle notice is handled; the idle notice is released at
// configurationDone.
export function startWithBreakpoints(key, lines) {
    const sets = lines.map((line) =>
        `expect DBGSETBREAK ch 3 b:1 s:"${key}" i:${line} s:""\nsend RETURN ch 3`).join('\n');
    return `expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send DBGIDLE ch 3
${sets}
expect RETURN ch 3
`;
}

export function tempDir(prefix) {
    return fs.mkdtempSync(path.join(outRoot, prefix));
}

// The test server playing a script, for timeoutMs at most; resolves once it listens.
export async function startServer(dir, script, { timeoutMs = 30000 } = {}) {
    const file = path.join(dir, 'server.script');
    fs.writeFileSync(file, script);
    const child = track(spawn(testServer,
        ['--cert-dir', dir, '--timeout', String(timeoutMs), '--verbose', file],
        { stdio: ['ignore', 'pipe', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const done = new Promise((resolve) => child.on('exit', (code) => {
        fs.writeFileSync(path.join(dir, 'server.stderr'), stderr);
        resolve({ code, stderr });
    }));
    let out = '';
    const ports = await new Promise((resolve, reject) => {
        child.stdout.on('data', (d) => {
            out += d;
            const port = out.match(/^port (\d+)$/m);
            const tls = out.match(/^tls-port (\d+)$/m);
            if (port && (!script.match(/^tls\b/m) || tls)) {
                resolve({ port: Number(port[1]), tlsPort: tls ? Number(tls[1]) : 0 });
            }
        });
        child.on('exit', (code) => reject(new Error(`test server ended (${code}): ${stderr}`)));
    });
    // Whether the script has passed its statement "mark NAME".
    const marked = (name) => out.split('\n').includes(`mark ${name}`);
    return { ...ports, ca: path.join(dir, 'ca.pem'), done, child, marked };
}

// A token for the server, signed with the key store of home.
export function mint(home, { port, tls = false, type = 1, build = '7.00.170117A', address = '127.0.0.1' }) {
    const args = ['--home', home, '--address', address, '--port', String(port),
        '--type', String(type), '--build', build];
    if (tls) args.push('--tls');
    const run = spawnSync(mintToken, args, { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim();
}

// Shell text that sets $self to the shell's process id as the tests see it: /proc is theirs,
// whereas $$ counts in the client's PID namespace, where it has one.
export const SELF_PID = 'read -r self _ < /proc/self/stat';

// A program that writes its working folder and each argument, one a line, to record.txt beside
// it; then, as mode says, exits with a status ("exit N"), waits for the adapter to go ("wait"),
// or runs on until it is ended ("forever": a program that does not watch its parent).
export function recordingClient(dir, name = 'client ç bin', mode = 'wait') {
    const folder = path.join(dir, name);
    fs.mkdirSync(folder, { recursive: true });
    const program = path.join(folder, 'ravlen.sh');
    fs.writeFileSync(program, [
        '#!/bin/sh',
        'd="$(dirname "$0")"',
        SELF_PID,
        'echo $self > "$d/pid.txt"',
        '{ pwd; for a in "$@"; do printf \'%s\\n\' "$a"; done; } > "$d/record.txt.part"',
        'mv "$d/record.txt.part" "$d/record.txt"',
        `mode='${mode}'`,
        'case "$mode" in exit*) exit "${mode#exit }" ;; forever) exec sleep 600 ;; esac',
        'while kill -0 "$PPID" 2>/dev/null; do sleep 0.1; done',
        '',
    ].join('\n'));
    fs.chmodSync(program, 0o755);
    const record = path.join(folder, 'record.txt');
    return {
        program,
        folder,
        // Its process id, once it has started.
        pid() {
            const file = path.join(folder, 'pid.txt');
            return fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8')) : 0;
        },
        // Its lines (working folder first), once it has run.
        async lines() {
            for (let i = 0; i < 500 && !fs.existsSync(record); i++) await sleep(10);
            return fs.readFileSync(record, 'utf8').split('\n').slice(0, -1);
        },
    };
}

export function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// Keeps every byte the adapter wrote, and every event in order.
export class RecordingClient extends DebugClient {
    constructor(...args) {
        super(...args);
        this.recorded = [];
        this.events = [];
        this.held = [];
        this.heldBytes = 0;
    }
    // A long message arrives in many pieces. The library joins its buffer with every piece, which
    // grows with the square of the message's length (seconds for a 14 MB list of variables); the
    // pieces of a body are held here and handed over once the body is whole.
    handleData(data) {
        this.recorded.push(Buffer.from(data));
        this.held.push(data);
        this.heldBytes += data.length;
        if (this.contentLength >= 0 && this.rawData.length + this.heldBytes < this.contentLength) return;
        const whole = this.held.length === 1 ? this.held[0] : Buffer.concat(this.held, this.heldBytes);
        this.held = [];
        this.heldBytes = 0;
        super.handleData(whole);
    }
    dispatch(body) {
        const message = JSON.parse(body);
        if (message.type === 'event') this.events.push(message);
        super.dispatch(body);
    }
}

// The adapter with its own log file and HOME, started by a DAP client (spawn options such as
// its working folder in options). With logFile false it runs as an editor starts it by default,
// without a log, so that what it holds is what a user's adapter holds.
export async function startAdapter(dir, home, extraEnv = {}, { logFile = true, ...options } = {}) {
    const log = path.join(dir, 'adapter.log');
    // The address checker holds freed memory back (256 MiB by default) before it reuses it, and
    // the peak resident set would count that as the adapter's: a smaller quarantine, still many
    // times what one request frees, keeps the bound about the adapter's own memory.
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
    const env = { ...process.env, ASAN_OPTIONS: asan, HOME: home, ...extraEnv };
    // The client passes exactly one argument.
    const argument = logFile ? `--log-file=${log}` : '--wait-for-attach=0';
    const dc = new RecordingClient(adapter, argument, 'nexal', { ...options, env });
    dc.defaultTimeout = 10000;
    await dc.start();
    const child = track(dc._adapterProcess);
    // Its standard error (the sanitizers' reports among it) is kept beside its log.
    const stderr = fs.createWriteStream(path.join(dir, 'adapter.stderr'));
    const stderrKept = [];
    child.stderr.on('data', (d) => {
        stderr.write(d);
        stderrKept.push(d);
    });
    const exited = new Promise((resolve) => {
        if (child.exitCode !== null) resolve(child.exitCode);
        else child.on('exit', (code, signal) => resolve(signal ?? code));
    });
    return { dc, child, exited, log, stderr: () => Buffer.concat(stderrKept).toString('utf8') };
}

// The adapter listening as args say (--port, --socket), with a HOME of its own, started through
// the commands of via (if any); resolves once it has announced where, in `where`.
export async function listening(args, env = {}, via = []) {
    const home = tempDir('home-');
    const [program, ...rest] = [...via, adapter, ...args];
    const child = track(spawn(program, rest, {
        env: { ...process.env, HOME: home, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
    }));
    const run = { child, home, out: '', err: '' };
    child.stdout.on('data', (d) => { run.out += d; });
    child.stderr.on('data', (d) => { run.err += d; });
    run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    assert.ok(await waitFor(() => /serving DAP on .+\n/.test(run.err), 20000), run.err);
    run.where = run.err.match(/serving DAP on (.+)\n/)[1];
    return run;
}

// Where a client connects to the listening adapter, as net.createConnection takes it.
export function target(run) {
    const port = run.where.match(/^127\.0\.0\.1:(\d+)$/);
    return port ? [Number(port[1]), '127.0.0.1'] : [run.where];
}

// A DAP client over a new connection to the listening adapter, initialised: the adapter has
// taken the connection as its client.
export async function clientOf(run) {
    const socket = net.createConnection(...target(run));
    await new Promise((resolve, reject) => {
        socket.on('connect', resolve);
        socket.on('error', reject);
    });
    const dc = new RecordingClient('unused', 'unused', 'nexal');
    dc.defaultTimeout = 10000;
    dc.connect(socket, socket);
    await initialize(dc);
    return { dc, socket };
}

// Resolves once the stream has taken the bytes (one write of its own each).
export function writeTo(stream, bytes) {
    return new Promise((resolve, reject) => stream.write(bytes, (e) => (e ? reject(e) : resolve())));
}

// The responses the client received, by request_seq, as they arrive.
export function keepResponses(dc) {
    const responses = new Map();
    const dispatch = dc.dispatch.bind(dc);
    dc.dispatch = (body) => {
        const message = JSON.parse(body);
        if (message.type === 'response') responses.set(message.request_seq, message);
        dispatch(body);
    };
    return responses;
}

export async function initialize(dc) {
    const [init] = await Promise.all([dc.initializeRequest(), dc.waitForEvent('initialized')]);
    return init;
}

// The most memory the adapter may have held at once (its peak resident set, sanitiser included)
// in any test: far above a session's needs, far below what a hostile length or count would cost
// if it were believed.
export const PEAK_RSS_BOUND_MIB = 256;
// The thread checker's shadow memory is several times what the adapter holds: a test that holds
// a large list on purpose names its own bound for that build.
export const THREAD_CHECKED = process.env.NEXAL_SANITIZE === 'thread';
export const ADDRESS_CHECKED = /address/.test(process.env.NEXAL_SANITIZE ?? '');

// The adapter's peak resident set so far, in MiB (VmHWM).
export function peakRssMiB(child) {
    const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
    return Number(status.match(/^VmHWM:\s+(\d+) kB$/m)[1]) / 1024;
}

// The process's state letter from /proc, or '' when it is gone.
export function stateOf(pid) {
    try {
        return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
    } catch {
        return '';
    }
}

// Whether the process has ended: gone, or a zombie (it runs nothing). A program whose parent
// ended is reaped by whatever reaps orphans on the machine, which may take its time or never come.
export function hasEnded(pid) {
    return ['', 'Z', 'X'].includes(stateOf(pid));
}

// Whether the process has ended (or was never started), within ms.
export async function gone(pid, ms = 2000) {
    if (!pid) return true;
    return waitFor(() => hasEnded(pid), ms);
}

// Ends the adapter as an IDE does when it closes: standard input ends, and the adapter must exit
// by itself. Then checks that it wrote nothing but valid frames, and that its memory stayed
// within the bound (PEAK_RSS_BOUND_MIB, unless the test names its own).
export async function finish(session, dir, name,
    { peakBoundMiB = PEAK_RSS_BOUND_MIB, ...options } = {}) {
    const peak = peakRssMiB(session.child);
    fs.writeFileSync(path.join(dir, `${name}.peak-rss`), `${peak.toFixed(1)} MiB\n`);
    assert.ok(peak < peakBoundMiB, `peak resident set ${peak.toFixed(1)} MiB`);
    session.child.stdin.end();
    const code = await session.exited;
    // A sanitizer's report is all a failed run in CI leaves behind.
    assert.equal(code, 0, `the adapter exits when its input ends\n${session.stderr().slice(-20000)}`);
    return validate(path.join(dir, `${name}.out`), Buffer.concat(session.dc.recorded), options);
}

// The adapter's messages in the bytes, in order (as JSON reads them: a number beyond 2^53 is
// approximate).
export function frames(bytes) {
    const messages = [];
    let pos = 0;
    while (pos < bytes.length) {
        const blank = bytes.indexOf('\r\n\r\n', pos);
        const header = bytes.subarray(pos, blank).toString('latin1');
        const length = Number(header.match(/^Content-Length: (\d+)$/)[1]);
        messages.push(JSON.parse(bytes.subarray(blank + 4, blank + 4 + length).toString('utf8')));
        pos = blank + 4 + length;
    }
    return messages;
}

// One writer numbers everything the adapter writes: 1, 2, 3 ... whatever the requests' numbers.
export function checkSeq(bytes) {
    frames(bytes).forEach((message, i) => {
        assert.equal(message.seq, i + 1, `message ${i + 1}: ${JSON.stringify(message)}`);
    });
}

// The thread a stop names, which the IDE works with from then on: threads must list it.
export async function stoppedThread(dc, stopped) {
    const id = stopped.body.threadId;
    const threads = await dc.threadsRequest();
    assert.ok(threads.body.threads.some((t) => t.id === id),
        `threads ${JSON.stringify(threads.body.threads)} lists the stopped thread ${id}`);
    return id;
}

// Checks the transcript against the protocol's schema and the numbering. The one problem a test
// may allow: answers with request_seq 0 to requests whose seq is no number, which the schema's
// minimum of 1 does not foresee.
export function validate(file, bytes, { unnumberedAnswers = 0 } = {}) {
    fs.writeFileSync(file, bytes);
    checkSeq(bytes);
    const run = spawnSync(python, [validator, file], { encoding: 'utf8' });
    const counts = run.stdout.match(/dap-validate: (\d+) messages, (\d+) problems/);
    assert.ok(counts, run.stdout + run.stderr);
    const allowed = run.stdout.split('\n')
        .filter((line) => / at request_seq: 0 is less than the minimum of 1$/.test(line)).length;
    assert.equal(allowed, unnumberedAnswers, run.stdout);
    assert.equal(Number(counts[2]), allowed, `dap-validate ${file}:\n${run.stdout}${run.stderr}`);
    return Number(counts[1]);
}

// The ZEK/log texts the adapter wrote, in order.
export function logTexts(dc) {
    return dc.events.filter((e) => e.event === 'ZEK/log').map((e) => e.body.message);
}

// A listener that accepts every connection, reads what comes and never writes a byte: a server
// that hangs, or another program on the port.
export async function silentListener() {
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on('error', () => {});
        socket.on('close', () => sockets.delete(socket));
        socket.resume();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        port: server.address().port,
        connections: () => sockets.size,
        close() {
            for (const s of sockets) s.destroy();
            server.close();
        },
    };
}

// The known recorded run (tests/support/recorded_run.h): U_MAIN in PROG.NXS calls CALCULA in
// LIB.NXS, whose loop calls SOMA three times and adds up nTotal; nI counts the loop.
export const RUN_PASSWORD_BASE = 'e2e recorded run';

// The run's archive, made by make-replay-archive, imported, with its sources in the workspace.
export function recordedRun(dir) {
    const work = path.join(dir, 'work');
    fs.mkdirSync(work);
    const archive = path.join(work, 'run.orxreplay');
    const made = spawnSync(process.env.MAKE_REPLAY_ARCHIVE, [archive, RUN_PASSWORD_BASE],
        { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stdout + made.stderr);
    const temp = path.join(dir, 'tmp');
    fs.mkdirSync(temp);
    const run = spawnSync(adapter, ['--importORXReplay', 'run.orxreplay'], {
        cwd: work,
        env: { ...process.env, TMPDIR: temp, TZ: 'UTC', NEXAL_REPLAY_DEFAULT_PASSWORD: RUN_PASSWORD_BASE },
        encoding: 'utf8',
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const sources = path.join(work, 'src');
    fs.mkdirSync(sources);
    for (const name of ['PROG.NXS', 'LIB.NXS']) fs.writeFileSync(path.join(sources, name), '// recorded\n');
    return { work, archive, sources };
}

// Resolves with the promise's value, or fails when it takes longer than ms.
export async function within(promise, what, ms = 2000) {
    let timer;
    const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
    });
    try {
        return await Promise.race([promise, late]);
    } finally {
        clearTimeout(timer);
    }
}

// Any response, also a failed one (the client rejects those).
export function answered(promise) {
    return promise.then((r) => r, (e) => ({ success: false, message: e.message }));
}

export async function waitFor(condition, ms = 5000) {
    const deadline = Date.now() + ms;
    while (!condition()) {
        if (Date.now() > deadline) return false;
        await sleep(10);
    }
    return true;
}

// What a watch shows of every variable under a reference, depth first, as an editor's "Add to
// Watch" asks for it: each variable's name, listed value and evaluateName, and the result of
// evaluating that name in the frame (context "watch"; undefined when it has no evaluateName).
// Each variable is evaluated before its members are listed.
export async function watchedBack(dc, frameId, reference) {
    const seen = [];
    for (const v of (await dc.variablesRequest({ variablesReference: reference })).body.variables) {
        let result;
        if (v.evaluateName !== undefined) {
            result = (await dc.evaluateRequest({ expression: v.evaluateName, frameId, context: 'watch' })).body.result;
        }
        seen.push({ name: v.name, value: v.value, evaluateName: v.evaluateName, result });
        if (v.variablesReference > 0) seen.push(...await watchedBack(dc, frameId, v.variablesReference));
    }
    return seen;
}

// Whether an evaluation's result shows the value a list shows: the same text, or an array's or
// object's ("{size=2}" listed is "Array {size=2}" evaluated, "..." is "Object {...}").
export function readsAsListed({ value, result }) {
    return result === value || result === `Array ${value}` || (value === '...' && result === 'Object {...}');
}
