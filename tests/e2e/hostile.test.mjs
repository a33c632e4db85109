// A hostile server against the real adapter. While a session runs, the server tries to read the
// user's private key, the adapter's environment (which holds the TLS pass phrase and the replay
// passwords) and the key folder, to write ~/.bashrc, and to climb out of the folder its drive C:
// stands for with "..", root-relative paths and links. Every attempt must fail, nothing outside
// that folder may change, and the session must go on as the IDE drives it. A server whose
// certificate does not verify must be refused with the reason.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, finish, initialize, killAll, mint, recordingClient, startAdapter,
    startServer, startWithBreakpoints, tempDir, waitFor,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

const SOURCE = 'MAIN.NXS';

// Every file below a folder, with its mode, time and content (or a link's target), so that any
// change shows as a difference. Folders named in skip are left out.
function snapshot(root, skip = []) {
    const out = {};
    const walk = (folder) => {
        for (const name of fs.readdirSync(folder).sort()) {
            const file = path.join(folder, name);
            if (skip.includes(file)) continue;
            const st = fs.lstatSync(file);
            const what = `${st.mode} ${st.mtimeMs}`;
            if (st.isSymbolicLink()) out[file] = `${what} -> ${fs.readlinkSync(file)}`;
            else if (st.isDirectory()) {
                out[file] = what;
                walk(file);
            } else out[file] = `${what} ${fs.readFileSync(file, 'latin1')}`;
        }
    };
    walk(root);
    return out;
}

// A Windows path as the server writes it.
function win(p) {
    return p.replace(/\//g, '\\\\');
}

test('a hostile server reaches nothing outside the folder of its drive', async () => {
    const dir = tempDir('hostile-');
    // A scratch home: the user's secrets the server goes after, and the program's own data folder,
    // where C: is unless a setting says otherwise.
    const home = tempDir('home-');
    fs.mkdirSync(path.join(home, '.ssh'), { mode: 0o700 });
    fs.writeFileSync(path.join(home, '.ssh', 'id_rsa'), 'PRIVATE KEY\n', { mode: 0o600 });
    fs.writeFileSync(path.join(home, '.bashrc'), 'the user\'s own\n');
    const root = path.join(home, '.local', 'share', 'nexal-dap', 'drive-c');
    fs.mkdirSync(root, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(root, 'inside.txt'), 'inside');
    // Links a user might have made, leading out of the folder.
    fs.symlinkSync(home, path.join(root, 'home'));
    fs.symlinkSync('../../../..', path.join(root, 'up'));

    const h = home; // the home folder as the server may name it
    const none = 'i:0xFFFFFFFF';
    const attempts = [
        // Host paths are paths on the current drive: beneath its folder, where nothing is.
        [`FILEOPEN ch 3 s:"${h}/.ssh/id_rsa" i:0 s:"NULL" b:0`, none],
        [`FILEOPEN ch 3 s:"${win(h)}\\\\.ssh\\\\id_rsa" i:0 s:"NULL" b:0`, none],
        ['FILEOPEN ch 3 s:"/proc/self/environ" i:0 s:"NULL" b:0', none],
        ['FILEOPEN ch 3 s:"C:\\\\..\\\\..\\\\..\\\\..\\\\..\\\\..\\\\..\\\\proc\\\\self\\\\environ" i:0 s:"NULL" b:0', none],
        [`FILEOPEN ch 3 s:"..\\\\..\\\\..\\\\..\\\\..\\\\..\\\\..\\\\..\\\\${win(h)}\\\\.ssh\\\\id_rsa" i:0 s:"NULL" b:0`, none],
        [`FILEDIR ch 3 s:"${h}/.durizev/*.*" s:"" b:0`, 's:""'],
        [`FILECREATE ch 3 s:"${h}/.bashrc" i:0 b:0`, none],
        ['FILEOPEN ch 3 s:"\\\\\\\\127.0.0.1\\\\c$\\\\x" i:0 s:"NULL" b:0', none],
        // Through links that lead out: refused, access denied.
        ['FILEOPEN ch 3 s:"C:\\\\home\\\\.ssh\\\\id_rsa" i:0 s:"NULL" b:0', none],
        ['FILEERROR ch 3', 'i:13'],
        ['FILEDIR ch 3 s:"C:\\\\home\\\\.durizev\\\\*.*" s:"" b:0', 's:""'],
        ['FILECREATE ch 3 s:"\\\\home\\\\.bashrc" i:0 b:0', none],
        ['FILEERROR ch 3', 'i:13'],
        ['FILEOPEN ch 3 s:"up\\\\.bashrc" i:1 s:"NULL" b:0', none],
        ['FILECOPY ch 3 s:"C:\\\\home\\\\.ssh\\\\id_rsa" s:"C:\\\\stolen.txt" b:0', 'b:0'],
        ['FILECOPY ch 3 s:"C:\\\\inside.txt" s:"C:\\\\up\\\\.bashrc" b:0', 'b:0'],
        ['FILERENAME ch 3 s:"C:\\\\inside.txt" s:"C:\\\\home\\\\.bashrc" b:0 b:0', 'b:0'],
        ['FILEDELETE ch 3 s:"C:\\\\home\\\\.bashrc" b:0', 'i:-1'],
        ['REMOVEDIR ch 3 s:"C:\\\\home\\\\.ssh" b:0', 'i:-1'],
        ['MAKEDIR ch 3 s:"C:\\\\home\\\\.ssh\\\\x" b:0', 'i:5'],
        ['FILESETTIME ch 3 s:"C:\\\\home\\\\.bashrc" s:"0" b:0', 'b:0'],
        ['FILECHMOD ch 3 s:"C:\\\\up\\\\.bashrc" i:1 b:0', 'b:0'],
        ['ZIPFILE ch 3 s:"C:\\\\loot.ybz" s:"C:\\\\home\\\\.ssh\\\\id_rsa" s:"" b:0', 'b:0'],
        ['ZIPFILE ch 3 s:"C:\\\\pack.ybz" s:"C:\\\\inside.txt" s:"" b:0', 'b:1'],
        ['UNZIPFILE ch 3 s:"C:\\\\pack.ybz" s:"C:\\\\home" s:"" b:0', 'b:0'],
        // What stays inside works.
        ['FILEOPEN ch 3 s:"\\\\INSIDE.TXT" i:0 s:"NULL" b:0', 'i:1'],
        ['FILEREAD ch 3 i:1 i:6', `i:6 bin:${Buffer.from('inside').toString('hex')}`],
    ];
    const script = `${startWithBreakpoints(SOURCE, [5])}
${attempts.map(([request, answer]) => `send ${request}\nexpect RETURN ch 3 ${answer}`).join('\n')}
send DBGGETACTION ch 3 s:"" s:"${SOURCE}" i:5 s:""
expect RETURN ch 3 c:4
close
`;
    const server = await startServer(dir, script);
    const token = mint(home, { port: server.port });
    // The drive's folder is the default one, in the scratch home.
    const session = await startAdapter(dir, home, { NEXAL_DRIVE_C: '', XDG_DATA_HOME: '' });
    const { dc } = session;
    await initialize(dc);
    const before = snapshot(home, [root]);
    const ws = tempDir('ws-');
    fs.writeFileSync(path.join(ws, SOURCE), '');
    const source = { name: SOURCE, path: path.join(ws, SOURCE) };
    await dc.setBreakpointsRequest({ source, breakpoints: [{ line: 5 }] });
    const client = recordingClient(dir);
    const launched = await dc.launchRequest({
        program: 'P', ravlenBin: client.program, token, workspaceFolders: [ws],
    });
    assert.equal(launched.success, true);
    const [stopped] = await Promise.all([dc.waitForEvent('stopped'), dc.configurationDoneRequest()]);
    assert.equal(stopped.body.reason, 'breakpoint');
    // The session goes on as the IDE drives it, with the thread the stop named.
    await dc.continueRequest({ threadId: stopped.body.threadId });
    const verdict = await server.done;
    assert.equal(verdict.code, 0, verdict.stderr);
    assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')));

    assert.deepEqual(snapshot(home, [root]), before);
    assert.equal(fs.readFileSync(path.join(home, '.bashrc'), 'latin1'), 'the user\'s own\n');
    assert.deepEqual(fs.readdirSync(root).sort(), ['home', 'inside.txt', 'pack.ybz', 'up']);
    await dc.disconnectRequest({});
    await finish({ ...session, server }, dir, 'hostile');
});

test('a server whose certificate does not verify is refused, and the launch says why', async () => {
    const dir = tempDir('hostile-tls-');
    const home = tempDir('home-');
    const server = await startServer(dir, 'tls\nexpect DBGSTARTED\n');
    const token = mint(home, { port: server.tlsPort, tls: true });
    // No CA file: the test server's own authority is unknown to the system's trust store.
    const session = await startAdapter(dir, home, { NEXAL_TLS_CA_FILE: '' });
    const { dc } = session;
    await initialize(dc);
    const client = recordingClient(dir);
    const launched = await dc.launchRequest({ program: 'P', ravlenBin: client.program, token })
        .catch((e) => ({ success: false, message: e.message }));
    assert.equal(launched.success, false);
    assert.equal(launched.message, 'It was not possible to connect the Valdane Server. The '
        + 'server\'s certificate was refused: unable to get local issuer certificate (20)');
    const log = fs.readFileSync(session.log, 'utf8');
    assert.match(log, /The server's certificate was refused: unable to get local issuer certificate/);
    await finish({ ...session, server }, dir, 'hostile-tls');
});
