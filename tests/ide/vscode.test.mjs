// The packaged extension in a real VS Code: code-server with the .vsix installed, the test server
// in place of the Valdane server, and a user's session driven through the workbench. Each
// scenario is one test on the same code-server (a session against the server, and the replay of
// a recorded run); screenshots of every step are kept under the build folder (NEXAL_IDE_OUT).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
    gone, killAll, recordingClient, silentListener, sleep, tempDir, waitFor,
} from '../e2e/harness.mjs';
import {
    killTestServers, openWorkbench, outRoot, startCodeServer, startTestServer,
} from './harness.mjs';

const SOURCE = 'PEDIDOS.NXS';
const PROGRAM = [
    '// PEDIDOS.NXS: the total of an order',
    'FUNCTION U_PEDIDOS(cCliente)',
    '   LOCAL nTotal := 0',
    '   LOCAL aItens := { 10, 20, 30 }',
    '   LOCAL i',
    '',
    '   FOR i := 1 TO LEN(aItens)',
    '      nTotal += aItens[i]',
    '   NEXT',
    '',
    '   /* a large order is announced */',
    '   IF nTotal > 50',
    '      ? "Pedido de " + cCliente + ": " + STR(nTotal)',
    '   ENDIF',
    'RETURN nTotal',
    '',
].join('\n');
const INIT = 'INIT.NXS';
const INIT_PROGRAM = [
    '// INIT.NXS: the program\'s start',
    'FUNCTION U_INIT()',
    '   LOCAL nPedidos := 0',
    '',
    '   nPedidos := U_PEDIDOS("ACME")',
    'RETURN .T.',
    '',
].join('\n');
const BREAK_LINE = 12;
const CALL_LINE = 5;

// The server's side of one stop as VS Code asks about it: the top frame, then the whole stack
// (VS Code asks for the rest a moment later); with the Variables view open, the four variable
// scopes of the top frame.
function stopAt(line, { variables = false } = {}) {
    const stack = `send RETURN ch 3 i:2 i:${line} s:"U_PEDIDOS" s:"${SOURCE}" s:"" i:${CALL_LINE} s:"U_INIT" s:"${INIT}" s:""`;
    const scopes = `
expect DBGGETENV ch 3 c:3 i:1 i:0
send RETURN ch 3 i:3 s:"cCliente" c:C s:"ACME" s:"nTotal" c:N s:"60" s:"i" c:N s:"4"
expect DBGGETENV ch 3 c:2 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:1 i:1 i:0
send RETURN ch 3 i:0
expect DBGGETENV ch 3 c:5 i:1 i:0
send RETURN ch 3 i:0`;
    return `
send DBGGETACTION ch 3 s:"" s:"${SOURCE}" i:${line} s:""
expect DBGSTACK ch 3
${stack}
expect DBGSTACK ch 3
${stack}
${variables ? scopes : ''}
`;
}

// Stop at the breakpoint, F10 to the next line, F5 to the breakpoint again, Stop. The server
// gives its idle notice once VS Code's breakpoints have had time to reach the adapter, so that
// they reach the server with it; the actions are answered with the letters of next (3),
// continue (4) and the end (1).
const DEBUG_SCRIPT = `
expect DBGSTARTED
send DBGSETINFO ch 3 i:12
expect RETURN ch 3 b:1
sleep 1500
send DBGIDLE ch 3
expect DBGSETBREAK ch 3 b:1 s:"${SOURCE}" i:${BREAK_LINE} s:""
send RETURN ch 3
expect RETURN ch 3
${stopAt(BREAK_LINE, { variables: true })}
expect RETURN ch 3 c:3
${stopAt(BREAK_LINE + 1)}
expect RETURN ch 3 c:4
${stopAt(BREAK_LINE)}
expect RETURN ch 3 c:1
expect DBGDISCONNECT ch 3
closed
`;

let ide;

// A workspace with the program's sources, its launch configuration and its settings (the
// adapter's log beside the workspace).
function workspace(dir, launch) {
    const ws = path.join(dir, 'pedidos');
    fs.mkdirSync(path.join(ws, '.vscode'), { recursive: true });
    fs.writeFileSync(path.join(ws, SOURCE), PROGRAM);
    fs.writeFileSync(path.join(ws, INIT), INIT_PROGRAM);
    fs.writeFileSync(path.join(ws, '.vscode', 'launch.json'),
        JSON.stringify({ version: '0.2.0', configurations: [launch] }, null, 4));
    fs.writeFileSync(path.join(ws, '.vscode', 'settings.json'),
        JSON.stringify({ 'nexal.logFile': path.join(dir, 'adapter.log') }, null, 4));
    return ws;
}

// Adds a server at 127.0.0.1 as a user does, through the command's six questions, and waits for
// the notification that says it was added.
async function addServer(workbench, name, port) {
    await answerAddServer(workbench, name, port);
    await workbench.waitFor('the notification that the server was added', (text) => [...document.querySelectorAll(
        '.notification-list-item')].some((n) => n.textContent.includes(text)), 60000, `server "${name}" added`);
}

async function answerAddServer(workbench, name, port) {
    await workbench.command('Nexal: Add Server…');
    await workbench.answer('(1/6)', '127.0.0.1');
    await workbench.answer('(2/6)', String(port));
    await workbench.answer('(3/6)', '');
    await workbench.answer('(4/6)', '');
    await workbench.answer('(5/6)', '');
    await workbench.answer('(6/6)', name);
}

// The bound of the launch's first answers, in seconds, for every session of the code-server (the
// adapters it starts inherit its environment): short, so that a listener that never answers
// fails the launch soon.
const ANSWER_SECONDS = 5;

before(async () => {
    const root = tempDir('ide-');
    ide = await startCodeServer(root, { env: { NEXAL_ANSWER_TIMEOUT: String(ANSWER_SECONDS) } });
});

after(async () => {
    if (ide) await ide.stop();
    killTestServers();
    killAll();
});

// How many responses to command the adapter has written so far to its log in dir (the log is
// written through at once): the test's way to know how far VS Code's requests have come.
function answered(dir, command) {
    const log = path.join(dir, 'adapter.log');
    if (!fs.existsSync(log)) return 0;
    const pattern = new RegExp(`DAP Snd .*"command":"${command}".*"type":"response"`, 'g');
    return (fs.readFileSync(log, 'utf8').match(pattern) || []).length;
}

// Fails when VS Code showed an error notification at any point so far.
async function noErrorNotification(workbench, step) {
    assert.deepEqual(await workbench.errorNotifications(), [], `error notifications after ${step}`);
}

// Which of the debug toolbar's buttons (by their icons' names) show at a stop. The toolbar is
// docked in the Run and Debug view's title (the harness's debug.toolBarLocation), its buttons
// action labels. It shows the stepping buttons while the program runs too: the stop is the
// Continue button in place of Pause. VS Code applies a capabilities event to the toolbar only at
// its next focus (a stop's, once the source is open), so the buttons named gone are awaited
// gone before the toolbar is read.
async function toolbarAtStop(workbench, names, gone = []) {
    await workbench.waitFor('the toolbar of a stop (its Continue button)', () => document.querySelector(
        '.action-label.codicon-debug-continue'), 15000);
    for (const name of gone) {
        await workbench.waitFor(`the toolbar at the stop without its ${name} button, which the session's ` +
            'capabilities refuse', (n) => !document.querySelector(`.action-label.codicon-debug-${n}`), 15000, name);
    }
    return workbench.page.evaluate((all) => Object.fromEntries(all.map((n) => [n,
        document.querySelector(`.action-label.codicon-debug-${n}`) !== null])), names);
}

// From now on, notes in the page whether the toolbar shows the button named, however briefly;
// gives a function that tells.
async function watchButton(workbench, name) {
    await workbench.page.evaluate((n) => {
        window.nexalShown = { ...window.nexalShown, [n]: false };
        new MutationObserver(() => {
            if (document.querySelector(`.action-label.codicon-debug-${n}`)) window.nexalShown[n] = true;
        }).observe(document.body, { subtree: true, childList: true });
    }, name);
    return () => workbench.page.evaluate((n) => window.nexalShown[n], name);
}

// Waits until no session is left: the docked toolbar's Stop button is gone.
async function sessionEnded(workbench) {
    await workbench.waitFor('the end of the session', () => !document.querySelector('.action-label.codicon-debug-stop'));
}

// Every notification of the session so far, of any kind, as its text.
async function allNotifications(workbench) {
    await workbench.command('Notifications: Show Notifications');
    await workbench.waitFor('the notification centre', () => document.querySelector('.notifications-center.visible'));
    const texts = await workbench.page.evaluate(() => [...document.querySelectorAll(
        '.notifications-center .notification-list-item')].map((n) => n.textContent.replace(/\s+/g, ' ').trim()));
    await workbench.press('Escape');
    return texts;
}

// A scenario in its own browser, on a workspace of its own; screenshots in screenshots/<name>.
async function scenario(name, ws, steps) {
    const shots = path.join(outRoot, 'screenshots', name);
    fs.rmSync(shots, { recursive: true, force: true });
    const workbench = await openWorkbench(path.dirname(ws), ide.url, ws, shots);
    try {
        await steps(workbench);
    } finally {
        await workbench.close().catch(() => {});
    }
}

test('debugging a program against the server: breakpoint, stop, stack, variables, step, continue, Stop', async () => {
    const dir = tempDir('ide-debug-');
    const client = recordingClient(dir, 'ravlen');
    const ws = workspace(dir, {
        type: 'nexal',
        request: 'launch',
        name: 'Nexal: PEDIDOS',
        program: 'PEDIDOS',
        environment: 'TESTE',
        server: 'test server',
        ravlenBin: client.program,
        workspaceFolders: ['${workspaceFolder}'],
        doNotShowSplash: true,
        enableTableSync: false,
    });
    await scenario('debug', ws, async (workbench) => {
        await workbench.shot('workspace');

        // The source opens as Nexal, and a breakpoint is set from the editor.
        await workbench.openFile(SOURCE);
        await workbench.waitFor(`${SOURCE} in the Nexal language mode`, () => [...document.querySelectorAll(
            '.statusbar-item')].some((s) => s.textContent.trim() === 'Nexal'), 15000);
        await workbench.toggleBreakpoint(BREAK_LINE);
        assert.deepEqual(await workbench.decoratedLines('.codicon-debug-breakpoint'), [BREAK_LINE]);
        // The Variables and Call Stack views closed: VS Code then asks for the top frame and, a
        // moment later, the rest of the stack, and nothing more until a view is opened (an open
        // Call Stack view may ask for the whole stack at once, depending on when it redraws).
        await workbench.press('KeyD', ['Control', 'Shift']);
        await workbench.section('Variables', false);
        await workbench.section('Call Stack', false);
        await workbench.shot('breakpoint');

        // F5 before the server is added: the extension says so, and no adapter starts.
        await workbench.press('F5');
        await workbench.waitFor('the error that the server was not added', () => [...document.querySelectorAll(
            '.notification-list-item')].some((n) => n.textContent.includes('No server "test server" was added')));
        await workbench.shot('no-server');
        assert.ok(!fs.existsSync(path.join(dir, 'adapter.log')), 'the adapter started without a token');
        const errors = await workbench.allErrorNotifications();
        assert.equal(errors.length, 1, errors.join(' | '));
        assert.match(errors[0], /No server "test server" was added: run "Nexal: Add Server…" to add it/);
        await workbench.command('Notifications: Clear All Notifications');
        await workbench.waitFor('no notification left', () => document.querySelectorAll('.notification-list-item').length === 0);

        // The server, added as a user adds one: the token is made for this HOME's key folder.
        const server = await startTestServer(dir, DEBUG_SCRIPT);
        await addServer(workbench, 'test server', server.port);
        await noErrorNotification(workbench, 'adding the server');
        // The same name again asks before it replaces the server; Cancel keeps it (the session
        // below reaches its port).
        await answerAddServer(workbench, 'test server', server.port + 1);
        await workbench.waitFor('the question whether to replace "test server"', () => [...document.querySelectorAll(
            '.monaco-dialog-box')].some((d) => d.textContent.includes('"test server" was added before') &&
            [...d.querySelectorAll('.monaco-button')].some((b) => b.textContent.trim() === 'Replace')), 15000);
        await workbench.press('Escape');
        await workbench.waitFor('the question closed', () => !document.querySelector('.monaco-dialog-box'));
        await workbench.command('Notifications: Clear All Notifications');
        await workbench.waitFor('no notification left', () => document.querySelectorAll('.notification-list-item').length === 0);

        // F5: the program runs in the client and stops at the breakpoint. The adapter's
        // information texts show in the status bar, not as toasts.
        const stepBackShown = await watchButton(workbench, 'step-back');
        await workbench.press('F5');
        await workbench.waitFor('"Vendrake Server connected." in the status bar', () => [...document.querySelectorAll(
            '.statusbar-item')].some((s) => s.textContent.includes('Vendrake Server connected.')), 30000);
        try {
            await workbench.waitForMarks(`the current line ${BREAK_LINE} marked`, '.codicon-debug-stackframe', [BREAK_LINE]);
        } catch (e) {
            throw new Error(`VS Code does not show the stop at the breakpoint: no current line is marked in ${SOURCE} ` +
                `(the adapter's stopped event must name a thread that its threads response lists)\n${e.message}`);
        }
        assert.deepEqual((await client.lines()).slice(1), ['-DEBUG=12', '-Z=127.0.0.1', `-Y=${server.port}`,
            '-E=TESTE', '-P=PEDIDOS', '-Q']);
        // A live session's toolbar has no Step Back or Reverse Continue: only a replay answers them.
        // Not even for a moment at the stop: the capabilities event that withdraws them comes
        // before the launch's answer, where VS Code takes the session's toolbar from.
        assert.deepEqual(await toolbarAtStop(workbench, ['step-over', 'step-back', 'reverse-continue'],
            ['step-back']), { 'step-over': true, 'step-back': false, 'reverse-continue': false });
        assert.equal(await stepBackShown(), false, 'Step Back showed on the toolbar of the live session');

        // The call stack with both frames, then the variables of the top one.
        const stacksAnswered = async (count) => assert.ok(
            await waitFor(() => answered(dir, 'stackTrace') >= count, 10000),
            `VS Code asked for the stack ${answered(dir, 'stackTrace')} times, not ${count}`);
        await stacksAnswered(2);
        await workbench.section('Call Stack', true);
        await workbench.waitFor('both frames in the Call Stack view', () => {
            const rows = [...document.querySelectorAll('.debug-call-stack .monaco-list-row')].map((r) => r.textContent);
            return rows.some((r) => r.includes('U_PEDIDOS')) && rows.some((r) => r.includes('U_INIT'));
        });
        const frames = (await workbench.viewRows('.debug-call-stack')).filter((r) => /U_PEDIDOS|U_INIT/.test(r));
        // Each frame with its source and line (and the column, when the adapter gives one).
        assert.equal(frames.length, 2, frames.join(' | '));
        assert.match(frames[0], new RegExp(`^U_PEDIDOS ${SOURCE.replace('.', '\\.')} ${BREAK_LINE}(:\\d+)?$`));
        assert.match(frames[1], new RegExp(`^U_INIT ${INIT.replace('.', '\\.')} ${CALL_LINE}(:\\d+)?$`));
        await workbench.section('Variables', true);
        await workbench.waitFor('nTotal = 60 in the Variables view', () => [...document.querySelectorAll(
            '.debug-variables .monaco-list-row')].some((r) => /^nTotal\s*=\s*60$/.test(r.innerText.trim())));
        assert.deepEqual(await workbench.viewRows('.debug-variables'),
            ['Local', 'cCliente = "ACME"', 'nTotal = 60', 'i = 4']);
        // The adapter's texts reach the Debug Console through its output events, once each: the
        // extension adds none of its ZEK/log events there.
        const connected = 'Vendrake Server connected.';
        await workbench.waitFor(`"${connected}" in the Debug Console`, (t) => [...document.querySelectorAll(
            '.repl .monaco-list-row')].some((r) => r.textContent.includes(t)), 10000, connected);
        assert.equal((await workbench.viewRows('.repl')).filter((r) => r.includes(connected)).length, 1,
            `"${connected}" more than once in the Debug Console`);
        await noErrorNotification(workbench, 'the stop');
        assert.deepEqual(await allNotifications(workbench), [], 'notifications of the session\'s start');
        await workbench.shot('stopped');
        await workbench.section('Variables', false);
        await workbench.section('Call Stack', false);

        // F10 steps to the next line; F5 continues to the breakpoint again.
        await workbench.press('F10');
        await workbench.waitForMarks(`the current line ${BREAK_LINE + 1} after F10`, '.codicon-debug-stackframe',
            [BREAK_LINE + 1]);
        await stacksAnswered(4);
        await workbench.shot('step');
        await workbench.press('F5');
        await workbench.waitForMarks(`the current line ${BREAK_LINE} after F5 (continue)`,
            '.codicon-debug-stackframe', [BREAK_LINE]);
        await stacksAnswered(6);
        await noErrorNotification(workbench, 'the continue');
        await workbench.shot('continued');

        // Stop ends the session and the client program.
        await workbench.press('F5', ['Shift']);
        await sessionEnded(workbench);
        await workbench.waitForMarks('no current line after Stop', '.codicon-debug-stackframe', []);
        assert.ok(await gone(client.pid(), 5000), 'the client program is still running after Stop');
        const verdict = await server.done;
        assert.equal(verdict.code, 0, `the server saw other traffic than the session's:\n${verdict.stderr.slice(-3000)}`);
        await workbench.shot('ended');
        assert.deepEqual(await workbench.allErrorNotifications(), [], 'error notifications during the session');

        // Removing the server forgets its token: the next launch is refused again.
        await workbench.command('Nexal: Remove Server…');
        await workbench.answer('Remove Server', 'test server');
        await workbench.press('F5');
        await workbench.waitFor('the error that the removed server was not added', () => [...document.querySelectorAll(
            '.notification-list-item')].some((n) => n.textContent.includes('No server "test server" was added')));
    });
});

// The known recorded run of tests/support/recorded_run.h, its sources at the lines it recorded.
function recordedSources() {
    const lines = (first, text) => [...Array(first - 1).fill('//'), ...text].join('\n') + '\n';
    return {
        'PROG.NXS': lines(11, [
            'LOCAL aItens := {"A", 5}, nTotal := 0, nQtd := 3',
            'PRIVATE oCli := Cliente("ANA", 30)',
            'PUBLIC pGlobal := "g"; STATIC sVersao := "1.0"',
            'nResult := CALCULA(@nQtd)',
            'AADD(aItens, nResult); RELEASE pGlobal',
            'RETURN']),
        'LIB.NXS': lines(20, [
            'FUNCTION CALCULA(nVezes)',
            '   LOCAL nTotal := 0',
            '   FOR nI := 1 TO nVezes',
            '      nTotal := SOMA(nTotal, nI)',
            '   NEXT',
            '   lOk := nTotal > 5',
            '   ? nTotal',
            '   RETURN nTotal',
            '',
            '',
            'FUNCTION SOMA(nA, nB)',
            '   nRes := nA + nB',
            '   ? nRes',
            '   RETURN nRes']),
    };
}

test('replaying a recorded run: a stop, a step back with the toolbar, a changed value', async () => {
    const dir = tempDir('ide-replay-');
    const ws = path.join(dir, 'recorded');
    fs.mkdirSync(path.join(ws, '.vscode'), { recursive: true });
    for (const [name, text] of Object.entries(recordedSources())) fs.writeFileSync(path.join(ws, name), text);
    fs.writeFileSync(path.join(ws, '.vscode', 'launch.json'), JSON.stringify({
        version: '0.2.0',
        configurations: [{
            type: 'nexal', request: 'launch', name: 'Nexal: replay',
            ORXReplayFile: '${workspaceFolder}/run.orxreplay', workspaceFolders: ['${workspaceFolder}'],
        }],
    }, null, 4));
    fs.writeFileSync(path.join(ws, '.vscode', 'settings.json'),
        JSON.stringify({ 'nexal.logFile': path.join(dir, 'adapter.log') }, null, 4));
    // The archive, imported in the workspace folder as a user imports one.
    const base = 'ide replay';
    const made = spawnSync(process.env.MAKE_REPLAY_ARCHIVE, [path.join(ws, 'run.orxreplay'), base], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stdout + made.stderr);
    const temp = path.join(dir, 'tmp');
    fs.mkdirSync(temp);
    const imported = spawnSync(process.env.NEXAL_DAP, ['--importORXReplay', 'run.orxreplay'], {
        cwd: ws, encoding: 'utf8',
        env: { ...process.env, TMPDIR: temp, TZ: 'UTC', NEXAL_REPLAY_DEFAULT_PASSWORD: base },
    });
    assert.equal(imported.status, 0, imported.stdout + imported.stderr);

    await scenario('replay', ws, async (workbench) => {
        // A breakpoint on the loop's call to SOMA, set from the editor.
        await workbench.openFile('LIB.NXS');
        await workbench.toggleBreakpoint(23);
        await workbench.press('KeyD', ['Control', 'Shift']);
        await workbench.section('Call Stack', false);

        // F5: the replay stops on entry at the first recorded line.
        await workbench.press('F5');
        await workbench.waitFor('PROG.NXS open at the entry stop', () => {
            const tab = document.querySelector('.tabs-container .tab.active');
            return tab && tab.textContent.includes('PROG.NXS');
        });
        await workbench.waitForMarks('the current line 11 marked at the entry', '.codicon-debug-stackframe', [11]);
        // A replay's toolbar keeps Step Back and Reverse Continue.
        assert.deepEqual(await toolbarAtStop(workbench, ['step-over', 'step-back', 'reverse-continue']),
            { 'step-over': true, 'step-back': true, 'reverse-continue': true });
        await workbench.shot('entry');

        // F5 twice: the breakpoint, then the loop's second pass, where nI is 2.
        await workbench.press('F5');
        await workbench.waitFor('LIB.NXS open at the breakpoint', () => {
            const tab = document.querySelector('.tabs-container .tab.active');
            return tab && tab.textContent.includes('LIB.NXS');
        });
        await workbench.waitForMarks('the breakpoint at line 23', '.codicon-debug-stackframe', [23]);
        await workbench.section('Variables', true);
        const variable = (text) => [...document.querySelectorAll('.debug-variables .monaco-list-row')]
            .some((r) => r.innerText.replace(/\s+/g, ' ').trim() === text);
        await workbench.waitFor('nI = 1 at the first pass', variable, 15000, 'nI = 1');
        await workbench.press('F5');
        await workbench.waitFor('nI = 2 at the second pass', variable, 15000, 'nI = 2');
        await workbench.waitForMarks('the breakpoint at line 23 again', '.codicon-debug-stackframe', [23]);
        assert.deepEqual((await workbench.viewRows('.debug-variables')).slice(0, 4),
            ['Local', 'nTotal = 1', 'nVezes = 3', 'nI = 2']);
        await workbench.shot('breakpoint');

        // The toolbar's Step Back: the loop's NEXT, where nI was still 1.
        const stepBack = await workbench.page.waitForSelector('.codicon-debug-step-back', { visible: true, timeout: 15000 });
        await stepBack.click();
        await workbench.waitForMarks('the current line 24 after Step Back', '.codicon-debug-stackframe', [24]);
        await workbench.waitFor('nI = 1 after Step Back', variable, 15000, 'nI = 1');
        await noErrorNotification(workbench, 'the step back');
        await workbench.shot('stepped-back');

        // Add to Watch on a member: the Private scope's oCli, its NOME, from its context menu.
        const row = async (text) => {
            await workbench.waitFor(`"${text}" in the Variables view`, variable, 15000, text);
            for (const handle of await workbench.page.$$('.debug-variables .monaco-list-row')) {
                if (await handle.evaluate((r, t) => r.innerText.replace(/\s+/g, ' ').trim() === t, text)) return handle;
            }
            throw new Error(`no row "${text}"`);
        };
        await (await row('Private')).click();
        await (await row('oCli = ...')).click();
        await (await row('NOME = "ANA"')).click({ button: 'right' });
        const menuItem = async (label) => {
            await workbench.waitFor(`"${label}" in the context menu`, (l) => [...document.querySelectorAll(
                '.monaco-menu .action-label')].some((a) => a.textContent.trim() === l), 15000, label);
            for (const handle of await workbench.page.$$('.monaco-menu .action-label')) {
                if (await handle.evaluate((a, l) => a.textContent.trim() === l, label)) return handle;
            }
            throw new Error(`no "${label}" in the context menu`);
        };
        await (await menuItem('Add to Watch')).click();
        // A click that lands while the menu is still opening is lost, the item left hovered, as a
        // user would see and click again: the hovered item is taken with Enter.
        for (let tries = 0; tries < 20; tries++) {
            if (await workbench.page.evaluate(() => !document.querySelector('.monaco-menu'))) break;
            if (tries === 10) await workbench.press('Enter');
            await sleep(100);
        }
        await workbench.section('Watch', true);
        await workbench.waitFor('oCli:NOME with its value in the Watch view', () => [...document.querySelectorAll(
            '.debug-watch .monaco-list-row')].some((r) => /^oCli:NOME\s*[:=]\s*"ANA"$/.test(r.innerText.replace(/\s+/g, ' ').trim())));
        await noErrorNotification(workbench, 'the watch');
        await workbench.shot('watched');

        // Stop ends the replay.
        await workbench.press('F5', ['Shift']);
        await sessionEnded(workbench);
        assert.deepEqual(await workbench.allErrorNotifications(), [], 'error notifications during the replay');
    });
});

// "Nexal: Import Recorded Run…" on an archive made for the test: VS Code's file dialog, the
// password the archive needs, the progress, and the offer to start the replay, which stops on
// entry at the run's first line.
test('importing a recorded run from the command palette, then replaying it from the offer', async () => {
    const dir = tempDir('ide-import-');
    const ws = path.join(dir, 'imported');
    fs.mkdirSync(path.join(ws, '.vscode'), { recursive: true });
    for (const [name, text] of Object.entries(recordedSources())) fs.writeFileSync(path.join(ws, name), text);
    fs.writeFileSync(path.join(ws, '.vscode', 'settings.json'),
        JSON.stringify({ 'nexal.logFile': path.join(dir, 'adapter.log') }, null, 4));
    const base = 'ide import password';
    const archive = path.join(ws, 'run.orxreplay');
    const made = spawnSync(process.env.MAKE_REPLAY_ARCHIVE, [archive, base], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stdout + made.stderr);
    const notification = (text) => [...document.querySelectorAll('.notification-list-item')]
        .some((n) => n.textContent.includes(text));

    await scenario('import', ws, async (workbench) => {
        await workbench.command('Nexal: Import Recorded Run…');
        // VS Code's own file dialog in a browser: the archive's path typed in.
        await workbench.answer('Import Recorded Run', archive);
        // The default password does not open it: the extension asks.
        await workbench.answer('needs its password', base);
        await workbench.waitFor('the offer to start the replay', notification, 60000, 'Start Replay');
        let offer;
        for (const item of await workbench.page.$$('.notification-list-item')) {
            if ((await item.evaluate((e) => e.textContent)).includes('Start Replay')) offer = item;
        }
        const text = await offer.evaluate((e) => e.textContent);
        assert.match(text, /run\.orxreplay imported: \d+ log lines in [\d.]+ s\./);
        await workbench.shot('imported');
        const [button] = await offer.$$('xpath/.//a[contains(@class, "monaco-button") and text()="Start Replay"]');
        assert.ok(button, `no Start Replay button in: ${text}`);
        // Clicked where it is, not where it was: the toasts around it may still be moving.
        await button.evaluate((b) => b.click());

        // The replay stops on entry at the first recorded line.
        await workbench.waitFor('PROG.NXS open at the entry stop', () => {
            const tab = document.querySelector('.tabs-container .tab.active');
            return tab && tab.textContent.includes('PROG.NXS');
        });
        await workbench.waitForMarks('the current line 11 marked at the entry', '.codicon-debug-stackframe', [11]);
        await workbench.shot('entry');
        await workbench.press('F5', ['Shift']);
        await sessionEnded(workbench);
        assert.deepEqual(await workbench.allErrorNotifications(), [], 'error notifications during the import');
    });
    // The password's file went with the import; the database stays where the map names it.
    const map = JSON.parse(fs.readFileSync(path.join(ws, '.orxreplay', '.dbmap'), 'utf8'));
    assert.ok(fs.existsSync(path.join(map[archive], 'tmp.rpl')), JSON.stringify(map));
    fs.rmSync(map[archive], { recursive: true, force: true });
});

// A session shown: the floating debug toolbar, or (with the Run and Debug view open) its Stop
// button docked in the view's title.
const SESSION_SHOWN = '.debug-toolbar, .codicon-debug-stop';

test('F5 against a listener that never answers: an error naming the port within the bound, and Stop ends at once', async () => {
    const dir = tempDir('ide-silent-');
    const client = recordingClient(dir, 'ravlen');
    const listener = await silentListener();
    const ws = workspace(dir, {
        type: 'nexal', request: 'launch', name: 'Nexal: silent', program: 'PEDIDOS',
        server: 'silent server', ravlenBin: client.program, workspaceFolders: ['${workspaceFolder}'],
    });
    try {
        await scenario('silent', ws, async (workbench) => {
            await addServer(workbench, 'silent server', listener.port);
            await workbench.command('Notifications: Clear All Notifications');

            // F5: the launch fails within its bound, naming the address and what the peer did.
            // VS Code shows a failed launch as an error dialog.
            const started = Date.now();
            await workbench.press('F5');
            const where = `127.0.0.1:${listener.port}`;
            await workbench.waitFor(`an error naming ${where}`, (text) => [...document.querySelectorAll(
                '.monaco-dialog-box, .notification-list-item')].some((n) => n.textContent.includes(text)),
            (ANSWER_SECONDS + 5) * 1000, where);
            assert.ok(Date.now() - started < (ANSWER_SECONDS + 5) * 1000);
            const shown = await workbench.page.evaluate(() => [...document.querySelectorAll(
                '.monaco-dialog-box, .notification-list-item')].map((n) => n.textContent.replace(/\s+/g, ' ').trim()));
            assert.ok(shown.some((e) => e.includes('It was not possible to connect the Valdane Server')
                && e.includes(`${where} accepted the connection but sent nothing in ${ANSWER_SECONDS} s`)),
            shown.join(' | '));
            await workbench.shot('failed');
            await workbench.press('Escape');
            await workbench.waitFor('the dialog closed', () => !document.querySelector('.monaco-dialog-box'));
            await workbench.waitFor('no session after the failed launch', (shown) => !document.querySelector(shown),
                30000, SESSION_SHOWN);
            // The Debug Console keeps the failure, and says nothing of a configuration completed.
            await workbench.command('Debug Console: Focus on Debug Console View');
            await workbench.waitFor(`the failure naming ${where} in the Debug Console`, (text) => [...document
                .querySelectorAll('.repl .monaco-list-row')].some((r) => r.textContent.includes(text)), 10000,
            `${where} accepted the connection but sent nothing`);
            const consoleRows = await workbench.viewRows('.repl');
            assert.deepEqual(consoleRows.filter((r) => /conclu/i.test(r)), [], consoleRows.join(' | '));
            await workbench.command('Notifications: Clear All Notifications');

            // F5 again, and Stop while the launch still waits: the session ends at once.
            await workbench.press('F5');
            assert.ok(await waitFor(() => listener.connections() > 0, 10000), 'the adapter connected');
            await workbench.waitFor('the debug toolbar', (shown) => !!document.querySelector(shown), 30000,
                SESSION_SHOWN);
            await workbench.shot('launching');
            const stopped = Date.now();
            await workbench.press('F5', ['Shift']);
            await workbench.waitFor('the end of the session after Stop', (shown) => !document.querySelector(shown),
                ANSWER_SECONDS * 1000, SESSION_SHOWN);
            assert.ok(Date.now() - stopped < 2500, `Stop took ${Date.now() - stopped} ms`);
            await workbench.shot('stopped');
            // The launch that Stop ended is no failure to show.
            await sleep(1000);
            assert.deepEqual(await workbench.page.evaluate(() => [...document.querySelectorAll('.monaco-dialog-box')]
                .map((n) => n.textContent)), [], 'a dialog after Stop');
        });
    } finally {
        listener.close();
    }
});

// A recording of about lines log lines as a recorder writes them, in a zip without a password
// (the import opens it at its third attempt, without asking).
function longArchive(dir, archive, lines) {
    const entries = path.join(dir, 'entries');
    fs.mkdirSync(entries, { recursive: true });
    const log = ['<Push>U_MAIN'];
    for (let step = 0; log.length < lines; step++) {
        const time = `<10:00:${String(Math.floor(step / 1000) % 60).padStart(2, '0')}:${String(step % 1000).padStart(3, '0')}>`;
        log.push(`${time} PROG.NXS-${10 + (step % 50)}-01/01/2019 09:00:00`, `nTotal (N) (4) = ${step}`);
        if (step % 10 === 0) log.push('<Push>CALC', `${time} LIB.NXS-20-02/01/2019`, `nRes (N) (4) = ${step}`, '<Pop>CALC');
    }
    fs.writeFileSync(path.join(entries, 'orxreplay.log'), `${log.join('\r\n')}\r\n`);
    fs.writeFileSync(path.join(entries, 'VERSION.TXT'), '11.4.7.201901011200');
    fs.writeFileSync(path.join(entries, 'EXECUTIONSINFO.TXT'), JSON.stringify({
        replayVersion: '1.0', e1: { id: 7, recordingStart: 1546336800000, recordingEnd: 1546336860000 },
    }));
    const zip = spawnSync('7zz', ['a', '-tzip', '-mx=1', '-bd', '-y', archive,
        'VERSION.TXT', 'EXECUTIONSINFO.TXT', 'orxreplay.log'], { cwd: entries, encoding: 'utf8' });
    assert.equal(zip.status, 0, zip.stdout + zip.stderr);
    fs.rmSync(entries, { recursive: true, force: true });
}

// The import the extension runs on archive: its process id, and the files it has open.
function importProcess(archive) {
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        let args;
        try {
            args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
        } catch {
            continue;
        }
        if (!args.includes('--importORXReplay') || !args.includes(archive)) continue;
        const open = [];
        for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
            try {
                open.push(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
            } catch {
                // gone meanwhile
            }
        }
        return { pid: Number(pid), open };
    }
    return null;
}

// The notification whose text holds text, clicked on its button label.
async function clickNotificationButton(workbench, text, label) {
    for (const item of await workbench.page.$$('.notification-list-item')) {
        if (!(await item.evaluate((e, t) => e.textContent.includes(t), text))) continue;
        const [button] = await item.$$(`xpath/.//a[contains(@class, "monaco-button") and text()="${label}"]`);
        assert.ok(button, `no ${label} button in the notification "${text}"`);
        await button.click();
        return;
    }
    assert.fail(`no notification "${text}"`);
}

// "Nexal: Import Recorded Run…" as a user meets its ends: a file that is no archive fails with
// the reason in one line and its whole output a click away; Cancel while the indexes are made
// shows that the import is cancelling until it has stopped, and nothing of it is left.
test('importing: the failure of a file that is no archive, and Cancel while indexing', async () => {
    const dir = tempDir('ide-import-ends-');
    const ws = path.join(dir, 'ends');
    fs.mkdirSync(ws, { recursive: true });
    const notes = path.join(ws, 'notes.orxreplay');
    fs.writeFileSync(notes, 'notes of a run, no archive\n');
    const archive = path.join(ws, 'long.orxreplay');
    longArchive(dir, archive, 500000);
    const notification = (text) => [...document.querySelectorAll('.notification-list-item')]
        .some((n) => n.textContent.includes(text));
    let made = [];

    await scenario('import-ends', ws, async (workbench) => {
        await workbench.command('Nexal: Import Recorded Run…');
        await workbench.answer('Import Recorded Run', notes);
        await workbench.waitFor('the failure of notes.orxreplay', notification, 60000, 'notes.orxreplay was not imported');
        // The message as the toast shows it, without its source and buttons.
        const failure = await workbench.page.evaluate(() => [...document.querySelectorAll('.notification-list-item')]
            .filter((n) => n.querySelector('.codicon-error'))
            .map((n) => n.querySelector('.notification-list-item-message').textContent).join(' | '));
        assert.match(failure, /^Nexal: notes\.orxreplay was not imported: the archive cannot be read: it is damaged, no zip or 7z archive, or not readable \(status -?\d+\)\.$/, failure);
        assert.equal(failure.split('cannot be read').length, 2, `the reason once: ${failure}`);
        assert.ok(!failure.includes('Não') && !failure.includes(ws), `only the reason: ${failure}`);
        await workbench.shot('failed');
        await clickNotificationButton(workbench, 'notes.orxreplay was not imported', 'Show Output');
        await workbench.waitFor('the import\'s output', () => {
            // The editor that shows it writes its blanks as no-break spaces.
            const panel = document.querySelector('.part.panel');
            return panel && panel.textContent.replace(/\u00a0/g, ' ').includes('Não foi possível ler o arquivo do ORX Replay');
        });
        await workbench.shot('output');
        assert.ok(!fs.existsSync(path.join(ws, '.orxreplay')), 'a failed import made a map');
        await workbench.command('Notifications: Clear All Notifications');

        await workbench.command('Nexal: Import Recorded Run…');
        await workbench.answer('Import Recorded Run', archive);
        await workbench.waitFor('the import at its indexes', notification, 120000, 'indexing');
        // Held where it is, so that its cancelling shows for as long as the test looks, whatever
        // the machine's speed: the cancel's signal waits for it.
        const running = importProcess(archive);
        assert.ok(running, 'the import is not running');
        process.kill(running.pid, 'SIGSTOP');
        made = running.open.filter((f) => f.endsWith('/tmp.rpl')).map(path.dirname);
        assert.equal(made.length, 1, `the import's database: ${running.open.join(', ')}`);
        try {
            await clickNotificationButton(workbench, 'indexing', 'Cancel');
            await workbench.waitFor('the cancelling shown', notification, 15000, 'cancelling the import of long.orxreplay');
            await workbench.shot('cancelling');
        } finally {
            process.kill(running.pid, 'SIGCONT');
        }
        await workbench.waitFor('the cancel done', () => [...document.querySelectorAll('.statusbar-item')]
            .some((s) => s.textContent.includes('long.orxreplay was cancelled; nothing of it was kept')), 15000);
        await workbench.waitFor('the cancelling gone', (text) => ![...document.querySelectorAll(
            '.notification-list-item')].some((n) => n.textContent.includes(text)), 15000, 'cancelling the import');
        await workbench.shot('cancelled');
    });
    assert.deepEqual(fs.readdirSync(ws).sort(), ['long.orxreplay', 'notes.orxreplay']);
    assert.ok(!fs.existsSync(made[0]), `the database's folder ${made[0]} is left`);
});
