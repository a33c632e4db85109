// The server's file-system commands against the real adapter: while a session runs, the test
// server works on files in a temporary folder through the adapter's connection, and checks every
// answer; the IDE sees nothing of it.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    checkEnvironment, finish, initialize, killAll, logTexts, mint, recordingClient, startAdapter,
    startServer, tempDir, waitFor,
} from './harness.mjs';

afterEach(() => killAll());

test('environment', () => checkEnvironment());

function hex(text) {
    return Buffer.from(text, 'latin1').toString('hex');
}

test('the server opens, writes, reads, lists, checks, renames, packs and deletes files', async () => {
    const dir = tempDir('files-');
    const home = tempDir('home-');
    const area = path.join(dir, 'area');
    fs.mkdirSync(area);
    // The server names the folder on its drive C:, which stands for dir.
    const d = 'C:\\\\area\\\\';
    const text = 'hello world';
    const server = await startServer(dir, `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
send FILECREATE ch 3 s:"${d}Report.TXT" i:0 b:1
expect RETURN ch 3 i:1
send FILEWRITE ch 3 i:1 bin:${hex(text)}
expect RETURN ch 3 i:11
send FILESEEK ch 3 i:1 i:6 i:0
expect RETURN ch 3 i:6
send FILEREAD ch 3 i:1 i:8
expect RETURN ch 3 i:5 bin:${hex('world')}000000
send CHKSUM32 ch 3 i:1
expect RETURN ch 3 i:0x0D4A1185
send FILECLOSE ch 3 i:1
expect RETURN ch 3 b:1
send FILEDIR ch 3 s:"${d}*.TXT" s:"" b:0
expect RETURN ch 3 s:"report.txt" i:11 ...
send FILERENAME ch 3 s:"${d}REPORT.TXT" s:"${d}Final.TXT" b:0 b:0
expect RETURN ch 3 b:1
# A handle never given, and a port without a device: failures, and the connection goes on.
send FILEREAD ch 3 i:77 i:10
expect RETURN ch 3 i:-1 i:0
send FILEOPEN ch 3 s:"COM5" i:0 s:"NULL" b:0
expect RETURN ch 3 i:0xFFFFFFFF
send FILEERROR ch 3
expect RETURN ch 3 i:161
send ZIPFILE ch 3 s:"${d}keep.ybz" s:"${d}final.txt" s:"pw" b:0
expect RETURN ch 3 b:1
send FILEDELETE ch 3 s:"${d}final.txt" b:0
expect RETURN ch 3 i:0
send FILEEXISTS ch 3 s:"${d}final.txt" b:0
expect RETURN ch 3 b:0
send UNZIPFILE ch 3 s:"${d}keep.ybz" s:"${d}back" s:"pw" b:0
expect RETURN ch 3 b:1
close
`);
    const session = await startAdapter(dir, home, { NEXAL_DEVICE_COM5: '', NEXAL_DRIVE_C: dir });
    const { dc } = session;
    await initialize(dc);
    const client = recordingClient(dir);
    const launched = await dc.launchRequest({
        program: 'P', ravlenBin: client.program, token: mint(home, server), workspaceFolders: [dir],
    });
    assert.equal(launched.success, true);
    await dc.configurationDoneRequest();
    const verdict = await server.done;
    assert.equal(verdict.code, 0, verdict.stderr);
    assert.equal(fs.readFileSync(path.join(area, 'back', 'final.txt'), 'latin1'), text);
    assert.deepEqual(fs.readdirSync(area).sort(), ['back', 'keep.ybz']);
    assert.ok(await waitFor(() => dc.events.some((e) => e.event === 'terminated')),
        logTexts(dc).join(' | '));
    await dc.disconnectRequest({});
    await finish({ ...session, server }, dir, 'files');
});
