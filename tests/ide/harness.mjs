// A real VS Code for the IDE tests: code-server on 127.0.0.1 with the packaged extension installed
// in a scratch folder, and headless Chromium (Debian's) driving its workbench through
// puppeteer-core. The helpers act as a user does (keys, clicks, the command palette) and read
// what the user sees (decorations, views, notifications).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const vsix = process.env.NEXAL_VSIX;
export const outRoot = process.env.NEXAL_IDE_OUT || os.tmpdir();
const chromium = process.env.NEXAL_CHROMIUM || '/usr/bin/chromium';

// Where scripts/setup (install-code-server) put the code-server of code-server/package-lock.json.
export function codeServerPath() {
    if (process.env.NEXAL_CODE_SERVER) return process.env.NEXAL_CODE_SERVER;
    const lock = fs.readFileSync(path.join(here, 'code-server', 'package-lock.json'));
    const hash = crypto.createHash('sha256').update(lock).digest('hex').slice(0, 16);
    const cache = process.env.NEXAL_CACHE_DIR ||
        path.join(process.env.XDG_CACHE_HOME || path.join(process.env.HOME, '.cache'), 'nexal-dap');
    return path.join(cache, `code-server-${hash}`, 'node_modules', '.bin', 'code-server');
}

// The test server playing a script for up to timeoutMs (a session driven through a browser takes
// longer than the end-to-end suites' default allows); resolves with its port once it listens.
export async function startTestServer(dir, script, timeoutMs = 300000) {
    const file = path.join(dir, 'server.script');
    fs.writeFileSync(file, script);
    const child = spawn(process.env.NEXAL_TEST_SERVER,
        ['--cert-dir', dir, '--timeout', String(timeoutMs), '--verbose', file],
        { stdio: ['ignore', 'pipe', 'pipe'] });
    servers.add(child);
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const done = new Promise((resolve) => child.on('exit', (code) => {
        servers.delete(child);
        fs.writeFileSync(path.join(dir, 'server.stderr'), stderr);
        resolve({ code, stderr });
    }));
    const port = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (d) => {
            out += d;
            const m = out.match(/^port (\d+)$/m);
            if (m) resolve(Number(m[1]));
        });
        child.on('exit', (code) => reject(new Error(`the test server ended (${code}): ${stderr}`)));
    });
    return { port, done };
}

// Test servers still running (a test that failed half-way), ended at once.
const servers = new Set();
export function killTestServers() {
    for (const child of servers) child.kill('SIGKILL');
}

export function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// VS Code as a first start leaves it, less what would cover the views or call outside.
const USER_SETTINGS = {
    'workbench.startupEditor': 'none',
    'workbench.tips.enabled': false,
    'workbench.welcomePage.walkthroughs.openOnInstall': false,
    'workbench.enableExperiments': false,
    'security.workspace.trust.enabled': false,
    'telemetry.telemetryLevel': 'off',
    'extensions.autoCheckUpdates': false,
    'extensions.autoUpdate': false,
    'update.mode': 'none',
    'editor.minimap.enabled': false,
    'window.commandCenter': false,
    'chat.commandCenter.enabled': false,
    'debug.toolBarLocation': 'docked',
    // The build folder lies in the project's checkout: no offer to open that repository.
    'git.openRepositoryInParentFolders': 'never',
};

// code-server with the extension installed, a scratch HOME (the adapter's key folder lives
// there) and the user settings given; resolves once it listens.
export async function startCodeServer(dir, { settings = {}, env = {} } = {}) {
    const bin = codeServerPath();
    assert.ok(fs.existsSync(bin), `code-server is not installed at ${bin} (scripts/setup installs it)`);
    assert.ok(vsix && fs.existsSync(vsix), `NEXAL_VSIX is not a file: ${vsix}`);
    const home = path.join(dir, 'home');
    const extensions = path.join(dir, 'extensions');
    const data = path.join(dir, 'data');
    fs.mkdirSync(path.join(data, 'User'), { recursive: true });
    fs.mkdirSync(home, { recursive: true });
    fs.writeFileSync(path.join(data, 'User', 'settings.json'),
        JSON.stringify({ ...USER_SETTINGS, ...settings }, null, 4));
    const childEnv = { ...process.env, HOME: home, ...env };
    delete childEnv.NODE_OPTIONS;
    const common = ['--extensions-dir', extensions, '--user-data-dir', data];

    const install = spawnSync(bin, [...common, '--install-extension', vsix],
        { env: childEnv, encoding: 'utf8', timeout: 120000 });
    assert.equal(install.status, 0, `installing ${vsix}: ${install.stdout}${install.stderr}`);
    assert.match(install.stdout, /successfully installed/, install.stdout);

    const child = spawn(bin, [...common, '--bind-addr', '127.0.0.1:0', '--auth', 'none',
        '--disable-telemetry', '--disable-update-check', '--disable-workspace-trust',
        '--disable-getting-started-override'], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    const log = fs.createWriteStream(path.join(dir, 'code-server.log'));
    let seen = '';
    const url = await new Promise((resolve, reject) => {
        const take = (d) => {
            log.write(d);
            seen += d;
            const m = seen.match(/HTTP server listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
            if (m) resolve(m[1]);
        };
        child.stdout.on('data', take);
        child.stderr.on('data', take);
        child.on('exit', (code) => reject(new Error(`code-server ended (${code}):\n${seen}`)));
    });
    const extensionDir = fs.readdirSync(extensions).find((d) => d.startsWith('nexal.nexal-debug-'));
    return {
        url,
        home,
        extensionDir: path.join(extensions, extensionDir),
        async stop() {
            if (child.exitCode !== null) return;
            const exited = new Promise((resolve) => child.on('exit', resolve));
            child.kill('SIGTERM');
            if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]) === false) {
                child.kill('SIGKILL');
            }
            log.end();
        },
    };
}

// A headless Chromium on the workbench of folder; screenshots go to shots.
export async function openWorkbench(dir, url, folder, shots) {
    const browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            `--user-data-dir=${path.join(dir, 'chromium')}`],
    });
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto(`${url}?folder=${encodeURIComponent(folder)}`);
    const workbench = new Workbench(browser, page, shots);
    await workbench.waitFor('the workbench', () => document.querySelector('.monaco-workbench .explorer-folders-view'),
        90000);
    return workbench;
}

// Runs in the page: the line numbers of the active editor whose margin holds an element matching
// selector, in order.
function markedLines(selector) {
    const editor = document.querySelector('.editor-group-container.active .monaco-editor') ||
        document.querySelector('.monaco-editor');
    if (!editor) return [];
    const numbers = [...editor.querySelectorAll('.margin-view-overlays .line-numbers')]
        .map((n) => ({ top: Math.round(n.getBoundingClientRect().top), line: Number(n.textContent) }));
    return [...editor.querySelectorAll(selector)].map((d) => {
        const top = Math.round(d.getBoundingClientRect().top);
        const match = numbers.find((n) => Math.abs(n.top - top) <= 2);
        return match ? match.line : -1;
    }).filter((l) => l > 0).sort((a, b) => a - b);
}

// Runs in the page: whether line is among the lines markedLines (given as its source) finds.
function markedLineIs(selector, line, find) {
    // eslint-disable-next-line no-new-func
    return new Function(`return (${find})`)()(selector).includes(line);
}

export class Workbench {
    constructor(browser, page, shots) {
        this.browser = browser;
        this.page = page;
        this.shots = shots;
        this.shotCount = 0;
        fs.mkdirSync(shots, { recursive: true });
    }

    async close() {
        await this.browser.close();
    }

    async shot(name) {
        this.shotCount += 1;
        const file = path.join(this.shots, `${String(this.shotCount).padStart(2, '0')}-${name}.png`);
        await this.page.screenshot({ path: file });
        return file;
    }

    // Waits until fn (run in the page, with args) gives a truthy value, and returns it; fails
    // with what was awaited, a screenshot beside the others.
    async waitFor(what, fn, timeout = 30000, ...args) {
        try {
            const handle = await this.page.waitForFunction(fn, { timeout, polling: 100 }, ...args);
            return await handle.jsonValue();
        } catch (e) {
            const file = await this.shot(`failed-${what.replace(/[^A-Za-z0-9]+/g, '-')}`).catch(() => '');
            throw new Error(`${what}: not seen within ${timeout} ms (${file})\n${e.message}`);
        }
    }

    async press(key, modifiers = []) {
        for (const m of modifiers) await this.page.keyboard.down(m);
        await this.page.keyboard.press(key);
        for (const m of modifiers.reverse()) await this.page.keyboard.up(m);
    }

    async type(text) {
        await this.page.keyboard.type(text, { delay: 5 });
    }

    // Runs a command from the command palette by its title. Right after the workbench opens the
    // extensions' commands may not be listed yet: the palette is opened again until they are.
    async command(title, timeout = 60000) {
        const deadline = Date.now() + timeout;
        const open = () => document.querySelector('.quick-input-widget:not([style*="display: none"]) input');
        for (;;) {
            // A key that a busy workbench drops (seen on two loaded cores) is pressed again.
            for (let attempt = 1; ; attempt++) {
                await this.press('F1');
                const shown = await this.page.waitForFunction(open, { timeout: 5000, polling: 100 })
                    .then(() => true, () => false);
                if (shown) break;
                if (attempt === 6) await this.waitFor('the command palette', open, 1);
            }
            await this.type(title);
            const listed = await this.page.waitForFunction((t) => [...document.querySelectorAll(
                '.quick-input-list .monaco-list-row')].some((r) => r.textContent.includes(t)),
            { timeout: 3000, polling: 100 }, title).then(() => true, () => false);
            if (listed) break;
            await this.press('Escape');
            if (Date.now() > deadline) {
                const file = await this.shot('failed-command-palette');
                throw new Error(`"${title}" is not in the command palette (${file})`);
            }
            await sleep(1000);
        }
        await this.press('Enter');
    }

    // Answers the open input box (or quick pick) whose title or prompt holds prompt with text,
    // replacing its value; empty text takes what it offers.
    async answer(prompt, text) {
        const shown = (p) => {
            const widget = document.querySelector('.quick-input-widget');
            const input = widget && widget.querySelector('input');
            return widget && widget.style.display !== 'none' && widget.textContent.includes(p) &&
                input === document.activeElement;
        };
        await this.waitFor(`the question "${prompt}"`, shown, 15000, prompt);
        if (text !== '') {
            // The box may still be taking its initial value: type until it holds the answer.
            for (let attempt = 0; ; attempt++) {
                await this.press('KeyA', ['Control']);
                await this.type(text);
                const value = await this.page.evaluate(() => document.querySelector('.quick-input-widget input').value);
                if (value === text) break;
                assert.ok(attempt < 3, `the answer to "${prompt}" reads "${value}"`);
                await sleep(200);
            }
        }
        // The next question may take the box's place at once, its title holding the same words:
        // a new title is an answer too.
        const title = () => document.querySelector('.quick-input-widget .quick-input-title')?.textContent ?? '';
        const asked = await this.page.evaluate(title);
        const answered = (p, before, titleOf) => {
            const widget = document.querySelector('.quick-input-widget');
            // eslint-disable-next-line no-new-func
            const now = new Function(`return (${titleOf})`)()();
            return !widget || widget.style.display === 'none' || !widget.textContent.includes(p) || now !== before;
        };
        // VS Code's own file dialog judges an Enter by the listing of what was typed so far: one
        // pressed before the listing caught up with the last keys is refused ("Please select a
        // file.") with the right path in the box, as a user would see, and taken when pressed
        // again.
        for (let attempt = 1; ; attempt++) {
            await this.press('Enter');
            const done = await this.page.waitForFunction(answered, { timeout: 5000, polling: 100 },
                prompt, asked, title.toString()).then(() => true, () => false);
            if (done) return;
            const value = await this.page.evaluate(() => document.querySelector('.quick-input-widget input')?.value);
            if (attempt === 3 || (text !== '' && value !== text)) break;
        }
        await this.waitFor(`the question "${prompt}" answered`, answered, 1, prompt, asked, title.toString());
    }

    // Opens a file of the workspace from the Explorer, as a click on its name does.
    async openFile(name) {
        const row = await this.waitFor(`${name} in the Explorer`, (n) => [...document.querySelectorAll(
            '.explorer-folders-view .monaco-list-row')].some((r) => r.textContent.trim() === n), 30000, name);
        assert.ok(row);
        const handles = await this.page.$$('.explorer-folders-view .monaco-list-row');
        for (const handle of handles) {
            if (await handle.evaluate((r, n) => r.textContent.trim() === n, name)) {
                await handle.click();
                break;
            }
        }
        await this.waitFor(`${name} open in the editor`, (n) => {
            const tab = document.querySelector('.tabs-container .tab.active');
            return tab && tab.textContent.includes(n) && document.querySelector('.monaco-editor .view-lines');
        }, 15000, name);
        // The editor takes the keys from here on.
        await this.page.click('.editor-group-container.active .monaco-editor .view-lines');
    }

    async goToLine(line) {
        await this.press('KeyG', ['Control']);
        await this.waitFor('go to line', () => document.querySelector('.quick-input-widget:not([style*="display: none"]) input'));
        await this.type(String(line));
        await this.press('Enter');
        await this.waitFor(`the cursor on line ${line}`, (l) => {
            const item = [...document.querySelectorAll('.statusbar-item')].find((s) => /Ln \d+, Col \d+/.test(s.textContent));
            return item && item.textContent.includes(`Ln ${l},`);
        }, 10000, line);
    }

    // The editor lines (their numbers) that carry an element matching selector in the margin.
    async decoratedLines(selector) {
        return this.page.evaluate(markedLines, selector);
    }

    // Waits until the margin marks exactly lines with selector; fails with what was awaited.
    async waitForMarks(what, selector, lines, timeout = 30000) {
        await this.waitFor(what, (sel, want, find) => {
            // eslint-disable-next-line no-new-func
            const got = new Function(`return (${find})`)()(sel);
            return JSON.stringify(got) === JSON.stringify(want);
        }, timeout, selector, lines, markedLines.toString());
    }

    // Sets a breakpoint on line with F9. Until the extensions are registered, VS Code allows no
    // breakpoint in a Nexal source, and a loaded page may take a key late: F9 is pressed whenever
    // the line has no breakpoint, until one shows and stays.
    async toggleBreakpoint(line, timeout = 60000) {
        await this.goToLine(line);
        const marked = async () => (await this.decoratedLines('.codicon-debug-breakpoint')).includes(line);
        const deadline = Date.now() + timeout;
        for (;;) {
            if (!(await marked())) await this.press('F9');
            const shown = await this.page.waitForFunction(markedLineIs, { timeout: 5000, polling: 100 },
                '.codicon-debug-breakpoint', line, markedLines.toString()).then(() => true, () => false);
            if (shown) {
                await sleep(1500);
                if (await marked()) return;
            }
            if (Date.now() > deadline) {
                const file = await this.shot('failed-breakpoint');
                throw new Error(`no breakpoint shows on line ${line} after F9 (${file})`);
            }
        }
    }

    // Opens or closes a section of the side bar ("Variables", "Call Stack") by its header. The
    // sections move while the side bar lays itself out: the click is tried again until it takes.
    async section(title, open) {
        const selector = `.pane-header[aria-label^="${title} Section"]`;
        const state = (sel, o) => {
            const h = document.querySelector(sel);
            return h && (h.getAttribute('aria-expanded') === 'true') === o;
        };
        for (let attempt = 0; ; attempt++) {
            const header = await this.page.waitForSelector(selector, { timeout: 15000 });
            if (await this.page.evaluate(state, selector, open)) return;
            await header.click({ offset: { x: 12, y: 11 } });
            const done = await this.page.waitForFunction(state, { timeout: 2000, polling: 100 }, selector, open)
                .then(() => true, () => false);
            if (done) return;
            if (attempt === 5) await this.waitFor(`the ${title} section ${open ? 'open' : 'closed'}`, state, 1, selector, open);
        }
    }

    // Rows of a debug view (".debug-call-stack", ".debug-variables") as their texts.
    async viewRows(viewClass) {
        return this.page.evaluate((cls) => [...document.querySelectorAll(`${cls} .monaco-list-row`)]
            .map((r) => r.innerText.replace(/\s+/g, ' ').trim()), viewClass);
    }

    // The error notifications on screen (toasts, or the notification centre when it is open) and
    // error dialogs, as their texts.
    async errorNotifications() {
        return this.page.evaluate(() => [
            ...[...document.querySelectorAll('.notification-list-item')].filter((n) => n.querySelector('.codicon-error')),
            ...[...document.querySelectorAll('.monaco-dialog-box')].filter((d) => d.querySelector('.codicon-error')),
        ].map((n) => n.textContent.replace(/\s+/g, ' ').trim()));
    }

    // Every error notification of the session so far: the centre keeps those whose toasts have
    // gone.
    async allErrorNotifications() {
        await this.command('Notifications: Show Notifications');
        await this.waitFor('the notification centre', () => document.querySelector('.notifications-center.visible'));
        const errors = await this.errorNotifications();
        await this.press('Escape');
        return errors;
    }
}
