// Who may talk to an adapter that listens (--port, --socket), as a local neighbour would try it:
// another user's connection is closed unread, a connection that does not speak DAP from its first
// byte (a web page's POST) is refused without taking the session, in a few lines of log however
// often it comes, the port stays held for the adapter's life, the socket file is its user's alone
// and goes with the adapter, and a client that never reads cannot make the adapter hold its
// answers without end.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
    adapter, answered, checkEnvironment, clientOf, initialize, killAll, listening, mint,
    PEAK_RSS_BOUND_MIB, peakRssMiB, python, RecordingClient, recordingClient, sleep, socketDir,
    startServer, target, tempDir, validate, waitFor, within,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

// The session information only, then the end of the connection.
const SESSION = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
closed
`;

const STRANGER = 65534;
// A command run as the stranger: prefixed to its program and arguments.
const AS_STRANGER = ['setpriv', `--reuid=${STRANGER}`, `--regid=${STRANGER}`, '--clear-groups'];
const asRoot = process.getuid() === 0;
// Whether this machine has the IPv6 loopback address.
const hasIpv6Loopback = fs.readFileSync('/proc/net/if_inet6', 'utf8')
    .split('\n').some((line) => line.startsWith('00000000000000000000000000000001 '));

function frame(seq, command) {
    const json = `{"seq":${seq},"type":"request","command":"${command}"}`;
    return `Content-Length: ${Buffer.byteLength(json)}\r\n\r\n${json}`;
}

// A connection as the stranger (uid 65534) would make it: connects, writes a launch, and says
// whether the adapter closed it without a byte back ("closed"), or not within 5 s.
function strangerTries(target) {
    const script = `
        const net = require('node:net');
        const s = net.createConnection(...JSON.parse(process.argv[1]));
        let answered = false;
        s.on('data', () => { answered = true; });
        s.on('connect', () => s.write(${JSON.stringify(frame(1, 'launch'))}));
        s.on('error', () => {});
        s.on('close', () => { console.log(answered ? 'answered' : 'closed'); process.exit(0); });
        setTimeout(() => { console.log('open'); process.exit(0); }, 5000);`;
    const run = spawnSync(AS_STRANGER[0], [...AS_STRANGER.slice(1),
        process.execPath, '-e', script, JSON.stringify(target)], { encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim();
}

// A listener on host:port, the stranger's as root (else the test's own user's, which holds an
// address just the same): resolves with its state, 'listening' (it listens until its child is
// killed) or the error code of its listen.
function squatter(port, host) {
    const script = `
        const s = require('node:net').createServer();
        s.on('error', (e) => { console.log(e.code); process.exit(0); });
        s.listen({ port: ${port}, host: '${host}', ipv6Only: true }, () => console.log('listening'));`;
    const command = [...(asRoot ? AS_STRANGER : []), process.execPath, '-e', script];
    const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve) => {
        let out = '';
        child.stdout.on('data', (d) => {
            out += d;
            if (out.includes('\n')) resolve({ child, state: out.trim() });
        });
        child.on('exit', () => resolve({ child, state: out.trim() || 'ended' }));
    });
}

// Connects, writes the bytes (a request unless told), and says whether the adapter closed it
// without a byte back.
function closedUnread(where, bytes = frame(1, 'initialize')) {
    return new Promise((resolve) => {
        const s = net.createConnection(...where);
        let answered = false;
        s.on('data', () => { answered = true; });
        s.on('connect', () => s.write(bytes));
        s.on('error', () => {});
        s.on('close', () => resolve(!answered));
        setTimeout(() => { s.destroy(); resolve(false); }, 5000);
    });
}

// A real session over an initialised client's connection: a launch against the test server,
// disconnect; then the client goes, and the adapter with it.
async function sessionOver({ dc, socket }, dir, run) {
    const server = await startServer(dir, SESSION);
    const client = recordingClient(dir);
    const launched = await dc.launchRequest({
        program: 'P', ravlenBin: client.program, workspaceFolders: [dir],
        token: mint(run.home, { port: server.port }),
    }).catch((e) => ({ success: false, message: e.message }));
    assert.equal(launched.success, true, launched.message);
    await dc.configurationDoneRequest();
    await dc.disconnectRequest({});
    assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')));
    assert.equal((await server.done).code, 0);
    socket.end();
    assert.equal(await run.exited, 0, run.err);
    assert.equal(run.out, '', 'nothing on standard output');
    return dc;
}

test('--port: only the adapter\'s user gets in, and the port stays held while it runs', async (t) => {
    const dir = tempDir('port-');
    const log = path.join(dir, 'adapter.log');
    const run = await listening(['--port', '0', `--log-file=${log}`]);
    const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
    // Both loopback addresses hold the port, and the stranger gets in through neither, nor through
    // an IPv6 socket that reaches 127.0.0.1 as ::ffff:127.0.0.1.
    const hosts = hasIpv6Loopback ? ['127.0.0.1', '::1'] : ['127.0.0.1'];
    try {
        if (hasIpv6Loopback) {
            assert.ok(await waitFor(() => /also serving DAP on .+\n/.test(run.err)), run.err);
            assert.equal(run.err, `nexal-dap: serving DAP on 127.0.0.1:${port}\n`
                + `nexal-dap: also serving DAP on [::1]:${port}\n`);
        } else t.diagnostic('no IPv6 loopback address here: [::1] is not tried');
        if (asRoot) {
            for (const host of [...hosts, '::ffff:127.0.0.1']) {
                assert.equal(strangerTries([port, host]), 'closed', host);
            }
        } else t.diagnostic('not root: the connection of another user is not tried');

        const editor = await clientOf(run);
        // The adapter has its client: a later connection is closed unread, and nobody can bind
        // the port the editor connected to.
        assert.ok(fs.readFileSync(log, 'utf8').includes('Accepted connection'));
        assert.equal(await closedUnread([port, '127.0.0.1']), true);
        for (const host of hosts) {
            const taken = await squatter(port, host);
            taken.child.kill('SIGKILL');
            assert.equal(taken.state, 'EADDRINUSE', host);
        }

        const dc = await sessionOver(editor, dir, run);
        validate(path.join(dir, 'port.out'), Buffer.concat(dc.recorded));
        const logged = fs.readFileSync(log, 'utf8');
        if (asRoot) assert.match(logged, /Refused a DAP connection: the connection from 127\.0\.0\.1:\d+ belongs to user 65534/);
        if (asRoot && hasIpv6Loopback) {
            assert.match(logged, /Refused a DAP connection: the connection from \[::1\]:\d+ belongs to user 65534/);
        }
        assert.match(logged, /Refused the DAP connection from 127\.0\.0\.1:\d+: the adapter has its client already/);
    } finally {
        run.child.kill('SIGKILL');
    }
});

// Another user connects while the adapter is busy (paused here, as a slow listener), writes an
// initialize and a request of its own, and resets the connection, which frees its port at once;
// the editor's next connection then comes from that very port (the next port to a destination is
// easy to guess). The listener meets the reset connection first, from the editor's port now: it
// is closed unread, its bytes never reach the session, and the editor is served. Without root,
// the test's own user stands in for the other one.
test('--port: a connection reset while it waited, its port then the editor\'s, neither gives its bytes to the session nor keeps the editor out', async (t) => {
    const dir = tempDir('port-reuse-');
    const log = path.join(dir, 'adapter.log');
    const run = await listening(['--port', '0', `--log-file=${log}`]);
    const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
    if (!asRoot) t.diagnostic('not root: the test\'s own user stands in for another');
    const script = [
        'import socket, struct, sys',
        's = socket.socket()',
        's.bind(("127.0.0.1", 0))',
        's.connect(("127.0.0.1", int(sys.argv[1])))',
        's.sendall(sys.argv[2].encode())',
        's.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))',
        'print(s.getsockname()[1], flush=True)',
        's.close()',
    ].join('\n');
    const theirs = frame(1, 'initialize') + frame(4242, 'threads');
    try {
        run.child.kill('SIGSTOP');
        const command = [...(asRoot ? AS_STRANGER : []), python, '-c', script, String(port), theirs];
        const reset = spawnSync(command[0], command.slice(1), { encoding: 'utf8', timeout: 20000 });
        assert.equal(reset.status, 0, reset.stderr);
        const from = Number(reset.stdout.trim());
        const socket = net.createConnection({ port, host: '127.0.0.1', localAddress: '127.0.0.1', localPort: from });
        await new Promise((resolve, reject) => {
            socket.on('connect', resolve);
            socket.on('error', reject);
        });
        run.child.kill('SIGCONT');
        const dc = new RecordingClient('unused', 'unused', 'nexal');
        dc.defaultTimeout = 10000;
        dc.connect(socket, socket);
        await within(initialize(dc), 'the editor\'s initialize', 10000);
        const logged = fs.readFileSync(log, 'utf8');
        assert.match(logged, new RegExp(`Refused a DAP connection: the connection from 127\\.0\\.0\\.1:${from} `
            + 'has no known owner: it was reset while it waited to be taken'));
        assert.doesNotMatch(logged, /the adapter has its client already/);
        assert.doesNotMatch(logged, /"seq":4242/, 'their request was read');
        await dc.disconnectRequest({});
        socket.end();
        assert.equal(await within(run.exited, 'the adapter\'s exit', 5000), 0);
        validate(path.join(dir, 'port-reuse.out'), Buffer.concat(dc.recorded));
    } finally {
        run.child.kill('SIGCONT');
        run.child.kill('SIGKILL');
    }
});

// A port whose [::1] half is held by someone else is not taken at all: a client that reaches
// "localhost" as ::1 would be theirs.
test('--port: a port that another user holds on [::1] stops the adapter, naming [::1]', async (t) => {
    if (!hasIpv6Loopback) return t.skip('no IPv6 loopback address here');
    const probe = net.createServer();
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const port = probe.address().port;
    probe.close();
    const held = await squatter(port, '::1');
    try {
        assert.equal(held.state, 'listening');
        const run = spawnSync(adapter, ['--port', String(port)],
            { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: tempDir('home-') } });
        assert.equal(run.status, 1);
        assert.equal(run.stdout, '');
        assert.equal(run.stderr, `nexal-dap: cannot listen on [::1]:${port}: Address already in use `
            + '(the port is held on both loopback addresses or not at all)\n');
        // Nothing of the port is kept: 127.0.0.1 is free again.
        const after = net.createServer();
        await new Promise((resolve, reject) => {
            after.once('error', reject);
            after.listen(port, '127.0.0.1', resolve);
        });
        after.close();
    } finally {
        held.child.kill('SIGKILL');
    }
});

// One adapter per way in (each serves one session): the user's own client is served through
// either loopback address, and through an IPv6 socket that reaches 127.0.0.1 as
// ::ffff:127.0.0.1 (as dual-stack runtimes connect), which the kernel lists under IPv6.
test('--port: the user\'s own client is served through 127.0.0.1, ::1 and ::ffff:127.0.0.1', async (t) => {
    const hosts = ['127.0.0.1', '::ffff:127.0.0.1', ...(hasIpv6Loopback ? ['::1'] : [])];
    if (!hasIpv6Loopback) t.diagnostic('no IPv6 loopback address here: ::1 is not tried');
    for (const host of hosts) {
        const log = path.join(tempDir('way-'), 'adapter.log');
        const run = await listening(['--port', '0', `--log-file=${log}`]);
        try {
            const port = Number(run.where.match(/:(\d+)$/)[1]);
            const socket = net.createConnection(port, host);
            let answer = '';
            socket.on('data', (d) => { answer += d; });
            socket.on('error', () => {});
            socket.on('connect', () => socket.write(frame(1, 'initialize')));
            const served = await waitFor(() => answer.includes('"command":"initialize"'), 10000);
            socket.end();
            assert.ok(served, `${host}: ${answer}\n${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
            assert.equal(await run.exited, 0, run.err);
            assert.match(fs.readFileSync(log, 'utf8'), /Accepted connection from /);
        } finally {
            run.child.kill('SIGKILL');
        }
    }
});

// Without an IPv6 loopback address (a network namespace whose ::1 is switched off) the adapter
// holds 127.0.0.1 alone, says so in its log, and serves.
test('--port: a machine without ::1 is served on 127.0.0.1 alone', async (t) => {
    if (!asRoot) return t.skip('not root: no network namespace of its own');
    if (spawnSync('unshare', ['-n', 'true']).status !== 0) return t.skip('unshare -n is not allowed here');
    const log = path.join(tempDir('no-v6-'), 'adapter.log');
    const via = ['unshare', '-n', 'sh', '-c',
        'ip link set lo up && sysctl -qw net.ipv6.conf.lo.disable_ipv6=1 && exec "$0" "$@"'];
    const run = await listening(['--port', '0', `--log-file=${log}`], {}, via);
    try {
        const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
        assert.ok(await waitFor(() => fs.existsSync(log)
            && fs.readFileSync(log, 'utf8').includes('Serving DAP on')), run.err);
        assert.equal(run.err, `nexal-dap: serving DAP on 127.0.0.1:${port}\n`);
        assert.match(fs.readFileSync(log, 'utf8'), new RegExp('The port is held on 127\\.0\\.0\\.1 only: '
            + `this machine has no IPv6 loopback address \\(\\[::1\\]:${port}: Cannot assign requested address\\)`));
    } finally {
        run.child.kill('SIGKILL');
    }
});

test('--socket: a session over a socket file of the user\'s alone, removed when the adapter ends', async () => {
    const dir = tempDir('socket-');
    const folder = path.join(socketDir('socket-'), 'run');
    const file = path.join(folder, 'dap.sock');
    const run = await listening(['--socket', file, `--log-file=${path.join(dir, 'adapter.log')}`]);
    try {
        assert.equal(run.where, file);
        assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
        assert.ok(fs.lstatSync(file).isSocket());
        assert.equal(fs.lstatSync(file).mode & 0o777, 0o600);
        if (process.getuid() === 0) assert.notEqual(strangerTries([file]), 'answered');
        const dc = await sessionOver(await clientOf(run), dir, run);
        validate(path.join(dir, 'socket.out'), Buffer.concat(dc.recorded));
        assert.equal(fs.existsSync(file), false, 'the socket file goes with the adapter');
    } finally {
        run.child.kill('SIGKILL');
    }

    // Ended by a signal as an editor ends it: the file goes too, and the signal still ends it.
    const again = await listening(['--socket', file]);
    again.child.kill('SIGTERM');
    assert.equal(await again.exited, 'SIGTERM');
    assert.equal(fs.existsSync(file), false);

    // A folder others can enter is refused, and nothing is made in it.
    const open = socketDir('open-');
    fs.chmodSync(open, 0o755);
    const refused = spawnSync(adapter, ['--socket', path.join(open, 'dap.sock')],
        { encoding: 'utf8', env: { ...process.env, HOME: tempDir('home-') } });
    assert.equal(refused.status, 2);
    assert.equal(refused.stdout, '');
    assert.equal(refused.stderr, `nexal-dap: cannot listen on ${path.join(open, 'dap.sock')}: the folder `
        + `${open} is open to other users (mode 0755); the socket needs a folder that only its user `
        + 'can enter (0700)\n');
    assert.deepEqual(fs.readdirSync(open), []);
});

// A socket's path is the user's text: announced plain, so that a line feed in it cannot end the
// line a launcher reads and forge the next, and what a terminal obeys or reorders is shown.
test('--socket: a path with ESC, OSC with BEL, a right-to-left override and a line feed is announced on one plain line', async () => {
    const folder = socketDir('named-');
    const file = path.join(folder, 'd\x1b]0;owned\x07\u202ekcos\n.sock');
    const run = await listening(['--socket', file]);
    try {
        assert.ok(fs.lstatSync(file).isSocket());
        assert.equal(run.err,
            `nexal-dap: serving DAP on ${folder}/d\\x1b]0;owned\\x07\\u202ekcos\\n.sock\n`);
    } finally {
        run.child.kill('SIGKILL');
    }
});

// The editor connects to the socket by its path, later: a folder on the way that someone else
// can point elsewhere (a link of theirs, their folder, a folder they may write to) would hand them
// the editor's launch. Such a path is refused, naming the folder; /tmp itself (root's, sticky) is
// not, nor a link that only the user or root can change (the user's own, /var/run).
test('--socket: a path whose folders another user could change is refused', async (t) => {
    if (!asRoot) t.diagnostic('not root: no link or folder is another user\'s, and the group may be the user\'s alone');
    const own = tempDir('own-');
    fs.mkdirSync(path.join(own, 'run'), { mode: 0o700 });
    const inTmp = (name) => `/tmp/nexal-dap-${process.pid}-${name}`;
    // A link in /tmp to one of the user's own folders, made as the stranger would make it.
    const linkTo = (target, link) => {
        if (!asRoot) return fs.symlinkSync(target, link);
        const made = spawnSync(AS_STRANGER[0], [...AS_STRANGER.slice(1), 'ln', '-s', target, link]);
        assert.equal(made.status, 0, String(made.stderr));
    };
    const folder = (name, mode, uid = 0) => {
        fs.mkdirSync(inTmp(name));
        fs.chmodSync(inTmp(name), mode);
        if (uid !== 0) fs.chownSync(inTmp(name), uid, uid);
        fs.mkdirSync(path.join(inTmp(name), 'run'), { mode: 0o700 });
        return inTmp(name);
    };
    const RULE = '; every folder on the socket\'s path must be a folder of the user or root that '
        + 'nobody else can write to (unless it has the sticky bit, as /tmp has), and a link on it the '
        + 'user\'s or root\'s, whose target is checked the same way';
    // A group that holds another account than the user (nobody's).
    const groupFolder = (name) => {
        const made = folder(name, 0o770);
        fs.chownSync(made, 0, STRANGER);
        fs.chmodSync(made, 0o770);
        return made;
    };
    const theirLink = `is a symbolic link of user ${STRANGER}, who may change where it leads`;
    const cases = [
        ...(asRoot ? [
            { name: 'last link', socket: () => { linkTo(own, inTmp('last')); return `${inTmp('last')}/dap.sock`; },
                folder: inTmp('last'), why: theirLink },
            { name: 'higher link', socket: () => { linkTo(own, inTmp('higher')); return `${inTmp('higher')}/run/dap.sock`; },
                folder: inTmp('higher'), why: theirLink },
            { name: 'open to the group', socket: () => `${groupFolder('group')}/run/dap.sock`,
                folder: inTmp('group'), why: 'can be written to by other users and has no sticky bit (mode 0770)' },
            { name: 'another user\'s', socket: () => `${folder('theirs', 0o755, STRANGER)}/run/dap.sock`,
                folder: inTmp('theirs'), why: `belongs to user ${STRANGER}` }] : []),
        { name: 'open to all', socket: () => `${folder('all', 0o777)}/run/dap.sock`,
            folder: inTmp('all'), why: 'can be written to by other users and has no sticky bit (mode 0777)' },
    ];
    try {
        for (const c of cases) {
            const socket = c.socket();
            const refused = spawnSync(adapter, ['--socket', socket],
                { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: tempDir('home-') } });
            assert.equal(refused.status, 2, `${c.name}: ${refused.stderr}`);
            assert.equal(refused.stdout, '');
            assert.equal(refused.stderr,
                `nexal-dap: cannot listen on ${socket}: the folder ${c.folder} ${c.why}${RULE}\n`, c.name);
        }
        assert.deepEqual(fs.readdirSync(own), ['run'], 'nothing is made through a link');
        assert.deepEqual(fs.readdirSync(path.join(own, 'run')), []);

        // A private folder the adapter makes in /tmp: the socket's own, 0700, on an accepted path.
        const mine = `${inTmp('mine')}/dap.sock`;
        const run = await listening(['--socket', mine]);
        try {
            assert.equal(run.where, mine);
            assert.equal(fs.statSync(inTmp('mine')).mode & 0o7777, 0o700);
            assert.ok(fs.lstatSync(mine).isSocket());
        } finally {
            run.child.kill('SIGTERM');
            await run.exited;
        }
        // Links that only the user or root can change are followed, and where they lead is
        // checked: one of the user's own in a folder of theirs, and /var/run where it is root's
        // link to /run (which only root may make a folder in).
        const ownLink = path.join(own, 'to-run');
        fs.symlinkSync(path.join(own, 'run'), ownLink);
        const through = [`${ownLink}/dap.sock`];
        if (asRoot && fs.lstatSync('/var/run').isSymbolicLink() && fs.realpathSync('/var/run') === '/run') {
            through.push(`/var/run/nexal-dap-${process.pid}/dap.sock`);
        }
        for (const socket of through) {
            const served = await listening(['--socket', socket]);
            try {
                assert.equal(served.where, socket);
                assert.ok(fs.lstatSync(socket).isSocket(), socket);
            } finally {
                served.child.kill('SIGTERM');
                await served.exited;
            }
        }
    } finally {
        for (const name of ['last', 'higher', 'all', 'group', 'theirs', 'mine']) {
            fs.rmSync(inTmp(name), { recursive: true, force: true });
        }
        fs.rmSync(`/run/nexal-dap-${process.pid}`, { recursive: true, force: true });
    }
});

// How a refused --socket path ends the adapter: 2, as a wrong command line does, whenever the path
// itself is refused for what it names or holds, a file planted where a folder belongs included
// (another user's, as a neighbour in /tmp would plant it, when the test can make one); 1 when a
// path that passes cannot be used now. Nothing at the path is touched.
test('--socket: every refused path exits 2, a file in place of a folder included', async () => {
    const dir = socketDir('codes-');
    const planted = path.join(dir, 'planted');
    fs.writeFileSync(planted, 'planted');
    if (asRoot) fs.chownSync(planted, STRANGER, STRANGER);
    fs.writeFileSync(path.join(dir, 'file'), 'keep');
    const live = path.join(dir, 'live.sock');
    const running = await listening(['--socket', live]);
    const long = path.join(dir, 'd'.repeat(108), 'dap.sock');
    const whose = asRoot ? `a file of user ${STRANGER}` : 'a file';
    const cases = [
        { socket: path.join(planted, 'dap.sock'), status: 2, why: `${planted} is not a folder (${whose})` },
        { socket: path.join(planted, 'run', 'dap.sock'), status: 2, why: `${planted} is not a folder (${whose})` },
        { socket: path.join(dir, 'missing', 'run', 'dap.sock'), status: 2,
            why: `the folder ${dir}/missing does not exist (only the socket's own folder is made)` },
        { socket: path.join(dir, 'file'), status: 2, why: `${dir}/file exists and is not a socket` },
        { socket: `${dir}/`, status: 2, why: 'the path does not end in a file name' },
        { socket: long, status: 2, why: `its full path ${long} has ${long.length} bytes, more than the 107 a socket's path can have: no editor could connect to it` },
        { socket: live, status: 1, why: 'another program listens on it' },
        // The path and the folder the reason names are shown plain.
        { socket: path.join(dir, 'gone\x1b]0;owned\x07\u202e\n', 'run', 'dap.sock'), status: 2,
            shown: path.join(dir, 'gone\\x1b]0;owned\\x07\\u202e\\n', 'run', 'dap.sock'),
            why: `the folder ${dir}/gone\\x1b]0;owned\\x07\\u202e\\n does not exist (only the socket's own folder is made)` },
    ];
    try {
        for (const c of cases) {
            const refused = spawnSync(adapter, ['--socket', c.socket],
                { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: tempDir('home-') } });
            assert.deepEqual([refused.status, refused.stdout, refused.stderr],
                [c.status, '', `nexal-dap: cannot listen on ${c.shown ?? c.socket}: ${c.why}\n`], c.socket);
        }
    } finally {
        running.child.kill('SIGTERM');
        await running.exited;
    }
    assert.equal(fs.readFileSync(planted, 'utf8'), 'planted');
    assert.equal(fs.readFileSync(path.join(dir, 'file'), 'utf8'), 'keep');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['file', 'planted']);
});

// The socket's own folder that must be made and cannot be: where its user may not write (a folder
// of root's, met as another user when the test runs as root), and on a read-only file system
// (the system call's answer put in place through strace). Both refuse the path with status 2,
// naming the folder and why. A start that fails once the folder is made (its bind failing, or no
// thread able to enter the folder to bind a long name, put in place the same way) exits 1, says
// why, and leaves no folder behind.
test('--socket: a folder that cannot be made exits 2, and a start that fails leaves none it made', async (t) => {
    const holder = asRoot ? `/tmp/nexal-dap-${process.pid}-roots` : '/usr';
    if (asRoot) fs.mkdirSync(holder, { mode: 0o755 });
    const runner = asRoot ? AS_STRANGER : [];
    const home = tempDir('home-');
    if (asRoot) fs.chownSync(home, STRANGER, STRANGER);
    const socket = `${holder}/nexal-dap-${process.pid}-new/dap.sock`;
    try {
        const command = [...runner, adapter, '--socket', socket];
        const refused = spawnSync(command[0], command.slice(1),
            { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: home } });
        assert.deepEqual([refused.status, refused.stdout, refused.stderr], [2, '',
            `nexal-dap: cannot listen on ${socket}: the folder ${path.dirname(socket)} cannot be `
            + 'made: Permission denied\n']);
    } finally {
        if (asRoot) fs.rmSync(holder, { recursive: true, force: true });
    }

    // The address checker's leak check cannot run under a tracer.
    const traced = (inject, file) => spawnSync('strace', ['-f', '-qq', '-o', '/dev/null',
        '-e', `trace=${inject.split(':')[0]}`, '-e', `inject=${inject}`, adapter, '--socket', file],
    { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: tempDir('home-'),
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':') } });
    const probe = spawnSync('strace', ['-qq', '-o', '/dev/null', 'true']);
    if (probe.status !== 0) {
        t.diagnostic(`skipped the injected failures: strace cannot trace here (${probe.error?.message
            ?? String(probe.stderr).trim()})`);
        return;
    }
    const dir = socketDir('made-');
    const readOnly = traced('mkdirat:error=EROFS', path.join(dir, 'ro', 'dap.sock'));
    assert.deepEqual([readOnly.status, readOnly.stderr.split('\n')[0]], [2,
        `nexal-dap: cannot listen on ${dir}/ro/dap.sock: the folder ${dir}/ro cannot be made: `
        + 'Read-only file system']);
    // The folder made goes whatever way the path spells it.
    for (const socket of [`${dir}/new/dap.sock`, `${dir}/new/./dap.sock`, `${dir}/new//dap.sock`]) {
        const bindFails = traced('bind:error=EADDRNOTAVAIL', socket);
        assert.deepEqual([bindFails.status, bindFails.stderr.split('\n')[0]], [1,
            `nexal-dap: cannot listen on ${socket}: Cannot assign requested address`]);
        assert.deepEqual(fs.readdirSync(dir), [], `no folder is left behind: ${socket}`);
    }
    // A name too long for the way through the folder's descriptor, where no thread may enter the
    // folder either: the words say what cannot be done, and the folder made goes.
    const short = `/tmp/nr${process.pid}`;
    const name = 'n'.repeat(107 - short.length - 1);
    assert.ok(`/proc/self/fd/0/${name}`.length > 107);
    const unreachable = traced('unshare:error=EPERM', `${short}/${name}`);
    try {
        assert.equal(unreachable.status, 1, unreachable.stderr);
        assert.match(unreachable.stderr.split('\n')[0], new RegExp(`^nexal-dap: cannot listen on ${short}/${name}: `
            + 'the socket cannot be made in its folder: its way there through the folder\'s descriptor, '
            + `/proc/self/fd/\\d+/${name}, is longer than a socket's address holds, and no thread of the `
            + 'adapter can enter the folder to make it by its name \\(Operation not permitted\\)$'));
        assert.equal(fs.existsSync(short), false, 'no folder is left behind');
    } finally {
        fs.rmSync(short, { recursive: true, force: true });
    }
});

// The umask a user's shell may have (0777 leaves a new folder 0000 and a socket file 0000, which
// not even their user could use), and a path of 107 bytes, the most an editor can connect to,
// whose name is longer than the adapter's own way to it through /proc/self/fd can hold: the
// adapter makes the folder 0700 and the socket 0600, and serves the editor.
test('--socket: under umask 0777 and with a name of any length, the made folder is 0700 and the editor is served', async () => {
    // A short folder leaves the name long enough that no descriptor's way to it fits.
    const folder = `/tmp/nu${process.pid}`;
    const name = 'n'.repeat(107 - folder.length - 1);
    const file = `${folder}/${name}`;
    assert.equal(Buffer.byteLength(file), 107);
    assert.ok(`/proc/self/fd/0/${name}`.length > 107);
    const run = await listening(['--socket', file], {}, ['sh', '-c', 'umask 0777 && exec "$0" "$@"']);
    try {
        assert.equal(run.where, file);
        assert.equal(fs.statSync(folder).mode & 0o7777, 0o700);
        assert.equal(fs.lstatSync(file).mode & 0o7777, 0o600);
        const { dc, socket } = await clientOf(run);
        await dc.disconnectRequest({});
        socket.end();
        assert.equal(await within(run.exited, 'the adapter\'s exit', 5000), 0);
        assert.equal(fs.existsSync(file), false, 'the socket file goes with the adapter');
    } finally {
        run.child.kill('SIGKILL');
        fs.rmSync(folder, { recursive: true, force: true });
    }
});

// The socket's own folder and what is at the name, as the user who runs the adapter meets them
// (the stranger, run by root, since root enters every folder and may connect to every socket):
// a folder its user cannot enter or write to, another user's socket (served or left over), the
// user's own socket that nobody may connect to. Each is refused with status 2, naming the file
// and why, and left as it was.
test('--socket: a folder its user cannot use and a socket that is not the user\'s exit 2, naming them', async (t) => {
    const runner = asRoot ? AS_STRANGER : [];
    const dir = socketDir('theirs-');
    const made = (name, mode) => {
        const folder = path.join(dir, name);
        fs.mkdirSync(folder);
        if (asRoot) fs.chownSync(folder, STRANGER, STRANGER);
        fs.chmodSync(folder, mode);
        return folder;
    };
    if (asRoot) fs.chownSync(dir, STRANGER, STRANGER);
    const home = made('home', 0o700);
    // A socket file at the name that nobody serves, made by a program run through via.
    const leftOver = (file, via) => {
        const command = [...via, process.execPath, '-e',
            'require("node:net").createServer().listen(process.argv[1], () => process.exit(0))', file];
        const run = spawnSync(command[0], command.slice(1));
        assert.equal(run.status, 0, String(run.stderr));
        assert.ok(fs.lstatSync(file).isSocket(), file);
    };
    const cases = [
        { name: 'a folder its user cannot enter', socket: () => `${made('closed', 0o600)}/dap.sock`,
            why: (socket) => `the folder ${path.dirname(socket)} cannot be entered by its user (mode 0600); `
                + 'the socket needs a folder that only its user can enter (0700)' },
        { name: 'a folder its user cannot write to', socket: () => `${made('read-only', 0o500)}/dap.sock`,
            why: (socket) => `the folder ${path.dirname(socket)} cannot be written to by its user (mode 0500); `
                + 'the socket needs a folder that only its user can enter (0700)' },
        { name: 'the user\'s own socket that nobody may connect to', socket: () => {
            const socket = `${made('locked', 0o700)}/dap.sock`;
            leftOver(socket, runner);
            fs.chmodSync(socket, 0);
            return socket;
        }, why: (socket) => `${socket} is a socket that its user cannot connect to (mode 0000): it is left alone` },
    ];
    const served = [];
    if (asRoot) {
        cases.push({ name: 'another user\'s socket that nobody serves', socket: () => {
            const socket = `${made('stale', 0o700)}/dap.sock`;
            leftOver(socket, []);
            return socket;
        }, why: (socket) => `${socket} is a socket of user 0, not of user ${STRANGER} who runs the adapter: it is left alone` });
        cases.push({ name: 'another user\'s socket that is served', socket: async () => {
            const socket = `${made('served', 0o700)}/dap.sock`;
            const server = net.createServer((c) => { served.push(c); });
            await new Promise((resolve) => server.listen(socket, resolve));
            served.server = server;
            return socket;
        }, why: (socket) => `${socket} is a socket of user 0, not of user ${STRANGER} who runs the adapter: it is left alone` });
    } else t.diagnostic('not root: no socket of another user can be made');
    try {
        for (const c of cases) {
            const socket = await c.socket();
            const before = fs.lstatSync(socket, { throwIfNoEntry: false });
            const command = [...runner, adapter, '--socket', socket];
            const refused = spawnSync(command[0], command.slice(1),
                { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: home } });
            assert.deepEqual([refused.status, refused.stdout, refused.stderr],
                [2, '', `nexal-dap: cannot listen on ${socket}: ${c.why(socket)}\n`], c.name);
            const after = fs.lstatSync(socket, { throwIfNoEntry: false });
            assert.equal(after?.ino, before?.ino, `${c.name}: left as it was`);
        }
        assert.equal(served.length, 0, 'nothing connected to the other user\'s socket');
    } finally {
        served.forEach((c) => c.destroy());
        served.server?.close();
    }
});

// What a web page in the user's browser sends with fetch('http://127.0.0.1:P', {method: 'POST',
// mode: 'no-cors', body}), byte for byte, with a body of DAP frames.
function browserPost(port) {
    const body = frame(1, 'initialize') + frame(2, 'launch');
    return `POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: keep-alive\r\n`
        + `Content-Length: ${Buffer.byteLength(body)}\r\n`
        + 'sec-ch-ua-platform: "Linux"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n'
        + 'Content-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\nOrigin: https://example.com\r\n'
        + 'Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n'
        + 'Referer: https://example.com/\r\nAccept-Encoding: gzip, deflate, br\r\n'
        + `Accept-Language: en-US,en;q=0.9\r\n\r\n${body}`;
}

for (const channel of ['--port', '--socket']) {
    test(`${channel}: a web page's POST and other starts that are no DAP header are refused, in a few log lines, and the editor is served`, async () => {
        const dir = tempDir('not-dap-');
        const log = path.join(dir, 'adapter.log');
        const where = channel === '--port' ? '0' : path.join(socketDir('not-dap-'), 'run', 'dap.sock');
        const run = await listening([channel, where, `--log-file=${log}`]);
        try {
            const port = Number(run.where.match(/:(\d+)$/)?.[1] ?? 0);
            const starts = [
                browserPost(port),
                'GET / HTTP/1.1\r\nHost: localhost\r\n\r\n',
                `Host: localhost\r\n${frame(1, 'initialize')}`,
                `Content-Length: 2\r\nOrigin: null\r\n\r\n{}`,
            ];
            // One that says nothing waits meanwhile: it locks nobody out.
            const silent = net.createConnection(...target(run));
            silent.on('error', () => {});
            const closed = new Promise((resolve) => silent.on('close', resolve));
            // A page that tries again and again.
            const tries = 25;
            for (let i = 0; i < tries; i++) {
                const refused = await Promise.all(starts.map((bytes) => closedUnread(target(run), bytes)));
                assert.deepEqual(refused, starts.map(() => true), `round ${i}`);
            }
            const dc = await sessionOver(await clientOf(run), dir, run);
            validate(path.join(dir, 'not-dap.out'), Buffer.concat(dc.recorded));
            await closed;

            const lines = fs.readFileSync(log, 'utf8').split('\n');
            const refusals = lines.filter((l) => /Refused the DAP connection/.test(l));
            assert.equal(refusals.length, 10, refusals.join('\n'));
            assert.ok(refusals.some((l) => /before serving it: it does not speak DAP \(the header line "POST \/ HTTP\/1\.1", which is not a DAP header/.test(l)),
                refusals.join('\n'));
            assert.ok(refusals.some((l) => /\(the header line "Origin: null"/.test(l)), refusals.join('\n'));
            const refusedInAll = tries * starts.length + 1;
            assert.ok(lines.some((l) => l.includes(`${refusedInAll - 10} more DAP connections were refused since the last line (${refusedInAll} refused in all)`)),
                lines.filter((l) => /refused/.test(l)).join('\n'));
        } finally {
            run.child.kill('SIGKILL');
        }
    });
}

// 24 processes flooding the port, each keeping 48 connections going, half of them on [::1]
// where there is one: paced (each connection replaced once the adapter has closed it) or open
// (each closed and replaced as soon as it has connected, refused or not), run through via (as
// another user). Resolves once every one of them has connected 48 times; stop() ends them all.
async function flood(port, { open = false, via = [] } = {}) {
    const script = `
        const net = require('node:net');
        const [port, host, open] = [Number(process.argv[1]), process.argv[2], process.argv[3] === 'open'];
        let opened = 0;
        function one() {
            const s = net.createConnection(port, host);
            s.on('connect', () => {
                if (++opened === 48) console.log('flooding');
                if (open) s.destroy();
            });
            s.on('error', () => {});
            s.on('close', () => setImmediate(one));
        }
        for (let i = 0; i < 48; i++) one();`;
    const flooders = [];
    const ended = [];
    for (let i = 0; i < 24; i++) {
        const host = hasIpv6Loopback && i % 2 === 1 ? '::1' : '127.0.0.1';
        const command = [...via, process.execPath, '-e', script, String(port), host,
            open ? 'open' : 'paced'];
        const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        child.stdout.on('data', (d) => { out += d; });
        flooders.push({ child, flooding: () => out.includes('flooding') });
        ended.push(new Promise((resolve) => child.on('exit', resolve)));
    }
    const stop = async () => {
        for (const f of flooders) f.child.kill('SIGKILL');
        await Promise.all(ended);
    };
    if (!await waitFor(() => flooders.every((f) => f.flooding()), 20000)) {
        await stop();
        assert.fail('every flooder connects');
    }
    return {
        stop,
        lasting: () => flooders.every((f) => f.child.exitCode === null),
        killed: () => flooders.every((f) => f.child.signalCode === 'SIGKILL'),
    };
}

// A connect flood on the port, as 24 processes of a neighbour make it, each keeping 48
// connections going and opening a new one as soon as the adapter closes one (the same user here,
// whose connections the adapter has to read before it may close them, which costs it more than
// another user's). Half of them flood [::1] where there is one. Meanwhile the editor connects,
// and it and its requests are served at once: the main thread hears a few new connections at
// each turn of its loop and serves what waits between them. The log stays a few lines long, and
// says when the editor's connection was taken.
test('--port: a connect flood of 24 processes keeps neither the editor nor its requests waiting', async (t) => {
    const dir = tempDir('flood-');
    const log = path.join(dir, 'adapter.log');
    // A small quarantine of freed memory, so that the peak is the adapter's own (see startAdapter).
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
    const run = await listening(['--port', '0', `--log-file=${log}`], { ASAN_OPTIONS: asan });
    const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
    const flooding = await flood(port);
    try {
        await sleep(500);

        // The editor, from its first packet to the answer.
        const start = Date.now();
        const socket = net.createConnection(port, '127.0.0.1');
        socket.on('error', () => {});
        const dc = new RecordingClient('unused', 'unused', 'nexal');
        dc.defaultTimeout = 10000;
        dc.connect(socket, socket);
        await within(initialize(dc), 'the editor\'s initialize during the flood', 1000);
        t.diagnostic(`initialize answered ${Date.now() - start} ms after the editor connected`);
        // Its requests go on being answered within the bound while the flood lasts.
        for (let i = 0; i < 8; i++) {
            await sleep(150);
            await within(answered(dc.threadsRequest()), `threads #${i + 1} during the flood`, 1000);
        }
        // Nothing of the refused connections is held: the flood costs no memory.
        const peak = peakRssMiB(run.child);
        t.diagnostic(`peak resident set ${peak.toFixed(1)} MiB`);
        assert.ok(peak < PEAK_RSS_BOUND_MIB, `peak resident set ${peak.toFixed(1)} MiB`);
        // The editor leaves while the flood goes on, and the adapter ends with it.
        await within(answered(dc.disconnectRequest({})), 'disconnect during the flood', 1000);
        socket.end();
        assert.equal(await within(run.exited, 'the adapter\'s end during the flood', 5000), 0, run.err);
        assert.ok(flooding.lasting(), 'the flood lasted throughout');
    } finally {
        await flooding.stop();
    }
    assert.ok(flooding.killed(), 'every flooder has ended');

    const lines = fs.readFileSync(log, 'utf8').split('\n');
    const refusals = lines.filter((l) => /refused/i.test(l));
    const taken = lines.findIndex((l) => /Accepted connection from 127\.0\.0\.1:/.test(l));
    assert.ok(taken > 0, 'the editor was taken');
    // The refusals before it are told right before it, each of them counted.
    const before = lines[taken - 1].match(/^.*\| (\d+) more DAP connections were refused since the last line \((\d+) refused in all\)$/);
    assert.ok(before, lines.slice(taken - 3, taken + 1).join('\n'));
    const total = Number(lines.filter((l) => /refused in all\)$/.test(l)).pop().match(/\((\d+) refused in all\)$/)[1]);
    t.diagnostic(`${Number(before[2])} connections refused before the editor's was taken, ${total} in all`);
    assert.ok(Number(before[2]) >= 1000, `a flood: ${before[2]} refused before the editor came`);
    // The first ten one by one, then what came before the editor and what came after it.
    assert.ok(refusals.length <= 13, refusals.join('\n'));
});

// Another user floods the port: 24 processes (as user nobody when the test runs as root; the
// test's own user stands in otherwise), each connecting and closing again as fast as it can, 48
// at a time, without waiting to be refused, half of them on [::1] where there is one. The
// listener's thread takes and refuses them as fast as this machine allows; once the kernel's
// queue of connections is full it drops new first packets, the editor's too, and the editor's
// system sends them again after 1, 2, 4 ... s. The editor's connect() goes through all the same,
// and its initialize is answered: the bounds here leave room for three such resends.
test('--port: the editor connects and is served while another user floods the port', async (t) => {
    const dir = tempDir('open-flood-');
    const log = path.join(dir, 'adapter.log');
    const run = await listening(['--port', '0', `--log-file=${log}`]);
    const port = Number(run.where.match(/^127\.0\.0\.1:(\d+)$/)[1]);
    if (!asRoot) t.diagnostic('not root: the test\'s own user stands in for another');
    const flooding = await flood(port, { open: true, via: asRoot ? AS_STRANGER : [] });
    try {
        await sleep(500);
        // Connections that the editor holds without a word (they wait to be heard), then the
        // editor's own.
        const times = [];
        const held = [];
        const connect = async () => {
            const start = Date.now();
            const socket = net.createConnection(port, '127.0.0.1');
            socket.on('error', () => {});
            await within(new Promise((resolve) => socket.on('connect', resolve)),
                'the editor\'s connect during the flood', 8000);
            times.push(Date.now() - start);
            return socket;
        };
        for (let i = 0; i < 5; i++) {
            held.push(await connect());
            await sleep(200);
        }
        const socket = await connect();
        const dc = new RecordingClient('unused', 'unused', 'nexal');
        dc.defaultTimeout = 10000;
        dc.connect(socket, socket);
        const start = Date.now();
        // Its handshake's last packet may be dropped as well, and its request then waits for
        // the kernel to resend its half.
        await within(initialize(dc), 'the editor\'s initialize during the flood', 8000);
        t.diagnostic(`connect() took ${times.join(', ')} ms; initialize answered in ${Date.now() - start} ms`);
        await within(answered(dc.disconnectRequest({})), 'disconnect during the flood', 2000);
        socket.end();
        held.forEach((s) => s.destroy());
        assert.equal(await within(run.exited, 'the adapter\'s end during the flood', 5000), 0, run.err);
        assert.ok(flooding.lasting(), 'the flood lasted throughout');
    } finally {
        await flooding.stop();
    }
    const refused = fs.readFileSync(log, 'utf8').split('\n').filter((l) => /refused in all\)$/.test(l));
    assert.ok(refused.length > 0, 'the flood was refused');
    t.diagnostic(refused.pop());
});

// The adapter's resident set now and at its peak, in MiB.
function memory(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm'))[1]);
    return { now: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

// The processor time the process has used, in clock ticks.
function ticks(pid) {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
    return Number(fields[11]) + Number(fields[12]);
}

// Until the adapter has taken nothing more for 2 s, or 120 s have passed; its peak then. Nothing
// more taken: its resident set has stayed within 1 MiB, and it has used a tenth of the time at
// most. The resident set alone can stand still for 2 s while a checked build on a busy machine
// still works through what it was sent, which the next measure would then count as its own.
async function settledPeak(pid) {
    let last = memory(pid).now;
    let lastTicks = ticks(pid);
    let still = Date.now();
    const deadline = Date.now() + 120000;
    while (Date.now() < deadline) {
        await sleep(250);
        const now = memory(pid).now;
        if (Math.abs(now - last) > 1) {
            last = now;
            still = Date.now();
            lastTicks = ticks(pid);
        }
        if (Date.now() - still < 2000) continue;
        if (ticks(pid) - lastTicks <= 20) break;
        still = Date.now();
        lastTicks = ticks(pid);
    }
    return memory(pid).peak;
}

test('--port: a client that never reads cannot make the adapter hold its answers without end', async (t) => {
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
    const log = path.join(tempDir('never-reads-'), 'adapter.log');
    const run = await listening(['--port', '0', `--log-file=${log}`], { ASAN_OPTIONS: asan });
    const port = Number(run.where.match(/:(\d+)$/)[1]);
    try {
        const socket = net.createConnection(port, '127.0.0.1');
        socket.on('error', () => {});
        await new Promise((resolve) => socket.on('connect', resolve));
        socket.pause();
        const start = memory(run.child.pid).peak;
        const half = 150000;
        const send = (from) => {
            for (let seq = from; seq < from + half; seq += 1000) {
                let block = '';
                for (let i = seq; i < seq + 1000; i++) block += frame(i, 'threads');
                socket.write(block);
            }
        };
        // The first half fills what the adapter holds for the client; the second must add
        // nothing to it.
        send(1);
        const first = await settledPeak(run.child.pid);
        send(1 + half);
        const second = await settledPeak(run.child.pid);
        t.diagnostic(`peak resident set: ${start.toFixed(1)} MiB at the start, `
            + `${first.toFixed(1)} after ${half} requests, ${second.toFixed(1)} after ${2 * half}`);
        assert.ok(second - first < 8, `${(second - first).toFixed(1)} MiB more for the second half`);
        assert.ok(first - start < 128, `${(first - start).toFixed(1)} MiB for the first half`);

        // It was read all the same (an ending request would have been seen): what did not fit
        // was answered at once while it did not read, those answers were owed, and those past the
        // owed answers' bound were dropped. Once it reads again, it is answered again.
        let tail = '';
        let last = false;
        socket.on('data', (d) => {
            tail = (tail + d.toString('latin1')).slice(-4096);
            if (/"request_seq":999999\b/.test(tail)) last = true;
        });
        socket.resume();
        const logged = () => fs.readFileSync(log, 'utf8');
        assert.ok(await waitFor(() => logged().includes('The client reads again'), 60000));
        socket.write(frame(999999, 'threads'));
        assert.ok(await waitFor(() => last, 180000), 'a request after it reads again is answered');
        assert.match(logged(), /The client has not taken \d+ bytes written to it: the answers that the input's reader gives meanwhile are owed/);
        assert.match(logged(), /The answers owed to the client, which has not taken \d+ bytes written to it, have reached their bound: those that come past it are dropped, and counted/);
        socket.end();
        assert.equal(await run.exited, 0, run.err.slice(-20000));
        assert.equal(run.out, '');
    } finally {
        run.child.kill('SIGKILL');
    }
});
